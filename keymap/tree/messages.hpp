// Every text kbdtree prints, in one place. All of it goes to standard
// error, with the messages of the kbdtool code it runs.
#pragma once

namespace treemsg {

// Printed to standard output only for a lone --help or -help; every other use comes after main has
// pointed standard output at standard error.
inline constexpr char usage[] =
    "usage: kbdtree export DATABASE DIRECTORY\n"
    "       kbdtree build DIRECTORY DATABASE\n"
    "export writes the keymap database DATABASE into DIRECTORY as source files\n"
    "that kbdtool compiles: one keymap, modmap or enhancement source per record,\n"
    "the key device names no keymap carries (-n), the what strings (-W), and a\n"
    "manifest of the kbdtool runs that make the database again. DIRECTORY is\n"
    "created; one that exists may hold nothing but dot files (such as .git).\n"
    "build makes the database again from such a directory, from nothing, by\n"
    "kbdtool's own commands in the manifest's order, and puts it in place under\n"
    "the name DATABASE only when every run succeeded.\n"
    "Exit status 0 on success, 1 on any error.\n";

// Export
inline constexpr char refused[] = "kbdtree: \"%s\" cannot be exported whole: ";
// Printed on its own, not after refused: when the opened database file cannot be stat'ed, or when
// a keymap block cannot be read while writing.
inline constexpr char not_loaded[] = "kbdtree: \"%s\" cannot be read\n";
// Also printed when the blocks end before or after the end of the file; it then names the last
// block's kid, or 0 when there are no blocks.
inline constexpr char block_misplaced[] =
    "block %d is not where kbdtool writes it (rewrite the database with kbdtool first)\n";
inline constexpr char table_layout[] =
    "its %s is not laid out as kbdtool writes it (rewrite the database with kbdtool first)\n";
inline constexpr char kid_twice[] = "kid %d has two blocks\n";
inline constexpr char keymap_unnamed[] = "keymap block %d has no key device name\n";
// Has no conversion, so refuse prints it with fputs.
inline constexpr char keymap_kid_minus_one[] = "keymap block -1: a keymap source cannot give kid -1\n";
// The arguments are kid, stored bytes, name, min keycode, max keycode and columns; the size
// expected is 4 × columns × keycodes.
inline constexpr char keymap_size[] =
    "keymap block %d holds %d bytes, but key device \"%s\" gives keycodes %d to %d in %d columns\n";
inline constexpr char named_twice[] = "%s \"%s\" is named twice\n";
inline constexpr char bad_token[] = "%s \"%s\": \"%s\" is not one word of a source line\n";
// The 148 is literal text; the check itself is lines_fit against max_dump_line.
inline constexpr char too_long[] = "%s \"%s\": a line of its source would be longer than 148 characters\n";
inline constexpr char kd_limits[] = "key device \"%s\" is outside the key device limits\n";
inline constexpr char order[] =
    "the order of its keymaps and key device names (key device \"%s\") is not one kbdtool gives\n";
inline constexpr char count_range[] = "enhancement data \"%s\": %s (%d) out of range [0,256]\n";
inline constexpr char beyond_count[] =
    "enhancement data \"%s\": its %s holds entries beyond its count\n";
// The %zu is the offset of the "@(#)" that begins the rejected piece, or 0 when the text does not
// start with a marker.
inline constexpr char what_text[] =
    "its what strings hold text no what-string file gives (from byte %zu on)\n";
inline constexpr char what_unterminated[] = "its what-string block is not one text and its NUL\n";
// Printed without the refused prefix; dot files such as .git do not count as files.
inline constexpr char directory_used[] =
    "kbdtree: \"%s\" holds files already; export writes only into a new or empty directory\n";
inline constexpr char cant_write[] = "kbdtree: cannot write \"%s\": %s\n";

// Build
inline constexpr char cant_read[] = "kbdtree: cannot read \"%s\": %s\n";
inline constexpr char manifest_line[] = "kbdtree: %s, line %d: %s\n";
// These three are the why strings read_manifest sets; they have no newline of their own, which
// manifest_line adds after them.
inline constexpr char manifest_option[] = "not \"-s\", \"-n\", \"-m\", \"-e\", \"-W\" or \"+\" and a file";
inline constexpr char manifest_path[] =
    "the file must be named within the directory (no leading \"/\", no part beginning with \".\")";
inline constexpr char manifest_continues[] = "\"+\" continues no run";
inline constexpr char run_failed[] = "kbdtree: kbdtool -%c %s failed; no database written\n";
inline constexpr char run_files[] = "%s and %zu more";
inline constexpr char cant_build[] = "kbdtree: cannot build \"%s\": %s\n";

}  // namespace treemsg
