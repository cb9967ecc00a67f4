// Every text kbdtool prints, in one place.
#pragma once

namespace msg {

// Loading
inline constexpr char cant_open[] = "Can't open \"%s\"!\n";
// Takes the database path as its only argument, like cant_open.
inline constexpr char not_database[] = "\"%s\" is not a keymap database file!\n";
// The five malloc messages take no arguments and print exactly as written.
inline constexpr char header_malloc[] = "read_header(): malloc error!\n";
inline constexpr char kd_names_malloc[] = "read_kd_name_table():  malloc error!\n";
inline constexpr char modmaps_malloc[] = "read_modmap_table():  malloc error!\n";
inline constexpr char details_malloc[] = "read_details_name_table():  malloc error!\n";
inline constexpr char keymap_malloc[] = "read_keymap():  Malloc error!\n";

// A database whose structure does not fit the file is refused whole.
inline constexpr char damaged_header[] = "\"%s\" is damaged: the file ends inside its header!\n";
// Takes only the database path, like damaged_header.
inline constexpr char damaged_directory[] =
    "\"%s\" is damaged: the directory runs past the end of the file!\n";
// Takes the database path, then the block's number as an int.
inline constexpr char damaged_block[] =
    "\"%s\" is damaged: block %d does not lie within the file!\n";
// Takes the database path, then the table's name as a string, which fills the "%s" in "the %s does
// not fit".
inline constexpr char damaged_table_fit[] = "\"%s\" is damaged: the %s does not fit its block!\n";
// Takes the database path and the table's name; this is for a name offset that points outside the
// table's name pool.
inline constexpr char damaged_name_outside[] =
    "\"%s\" is damaged: a name offset in the %s lies outside its name pool!\n";
inline constexpr char damaged_name_unterminated[] =
    "\"%s\" is damaged: a name in the %s has no terminating NUL!\n";

// Another program changed the database while kbdtool read it or wrote its
// new copy: nothing read from it after the change is trusted.
inline constexpr char database_changed[] = "\"%s\" changed while kbdtool was reading it!\n";
// Takes the database path, then the name of the copy that was not written, both as strings.
inline constexpr char database_changed_no_new[] =
    "\"%s\" changed while kbdtool was reading it!  %s not written.\n";

// Listing
inline constexpr char contents_of[] = "Contents of %s:\n";
inline constexpr char old_style[] = "Old style keymap database.\n";
// Starts with one newline, so a blank line comes before the banner; the modmap and database index
// headings start with two.
inline constexpr char kd_index_heading[] =
    "\n===================== Key Device Name Index ===================\n";
inline constexpr char no_kd_table[] = "No key device name table\n";
// Explains the short column heads of kd_long_heading; its final "\n" leaves a blank line before
// that heading.
inline constexpr char kd_legend[] =
    "ID  = Keydevice ID\n"
    "Min = Minimum Keycode\n"
    "Max = Maximum Keycode\n"
    "C   = Keymap Columns\n"
    "\n";
inline constexpr char kd_long_heading[] =
    "  ID  Min Max C Keydevice Name                           Modmap Name\n"
    "  --  --- --- - --------- ----                           ------ ----\n";
// Takes ID, min keycode, max keycode, columns, key device name padded to 40, and modmap name, in
// the order kd_long_heading labels them; the columns value gets a one-character field.
inline constexpr char kd_long_line[] = "%5d %3d %3d %1d %-40s %s\n";
// Three heading lines for kd_short_line, which orders its fields differently from the long
// listing.
inline constexpr char kd_short_heading[] =
    "                            Keydevice        Modmap    Min      Max\n"
    "Keydevice Name                 ID             Name   Keycode  Keycode   Columns\n"
    "-------- ----                 -----          ------  -------  -------   -------\n";
// Takes name padded to 30, ID, modmap name right-aligned in 15, min keycode, max keycode and
// columns.
inline constexpr char kd_short_line[] = "%-30s %5d %15s   %3d       %3d        %d\n";
inline constexpr char modmap_index_heading[] =
    "\n\n===================== Modmap Index ===================\n";
inline constexpr char modmap_names[] = "Modmap names:\n";
// Each modmap name prints on its own line, indented by two spaces.
inline constexpr char modmap_name_line[] = "  %s\n";
inline constexpr char no_modmap_table[] = "No modmap table\n";
inline constexpr char database_index_heading[] =
    "\n\n===================== Database Index ===================\n";
// Takes kid, offset and size as ints; kid 3 at offset 1024 with size 520 prints "Kid =     3,
// offset =   1024,  size = 520".
inline constexpr char directory_line[] = "Kid = %5d,  offset = %6d,  size = %d\n";

// Analysis and the key device limits
inline constexpr char analyze[] = "Analyze %s\n";
inline constexpr char analyze_old_style[] = "Old style keymap database\n";
inline constexpr char ids_without_keymaps[] = "\nIDs in name table that have no keymaps\n";
// Takes the ID, padded to 5, and the name it has in the table.
inline constexpr char id_without_keymap[] = "    %5d : %s\n";
inline constexpr char devices_without_name[] = "Key devices with no name (listed by ID):\n";
inline constexpr char device_without_name[] = "    %5d\n";
inline constexpr char mismatched_keycodes[] = "\nKey devices with mismatched min/max keycodes:\n";
inline constexpr char mismatched_device[] = "    \"%s\"\n";
inline constexpr char devices_without_modmap[] = "Key devices with no modmap:\n";
// Takes the key device's name and the modmap name it refers to.
inline constexpr char device_missing_modmap[] = "    %s:  missing: %s\n";
inline constexpr char device_without_modmap[] = "    %s\n";
inline constexpr char cross_checks[] = "Modmap, key device name table cross checks:\n";
// The range is closed at both ends, so 255 passes and 256 fails.
inline constexpr char min_out_of_range[] = "Key device \"%s\":  min keycode (%d) out of range [0,255]!\n";
// Takes name and min keycode; 8 matches xkbcore::first_keycode.
inline constexpr char min_below_8[] = "Key device \"%s\":  min keycode (%d) is less than 8!\n";
// Takes name, max keycode, then the open lower bound of the range; with a bound of 8, a max of 8
// fails and 9 passes.
inline constexpr char max_out_of_range[] = "Key device \"%s\":  max keycode (%d) out of range (%d,255]!\n";
// Takes name and columns; the upper limit of 8 matches xkbcore::max_columns.
inline constexpr char columns_out_of_range[] = "Key device \"%s\":  columns (%d) out of range [1,8]!\n";

// Rewriting
inline constexpr char cant_create[] = "Unable to create the file %s";
inline constexpr char cant_write[] = "Unable to write the file %s\n";
// Takes no arguments; finish writes it to stderr when flushing stdout fails or stdout shows an
// error.
inline constexpr char cant_write_output[] = "Unable to write the standard output\n";
// Takes the path of the file that was not written.
inline constexpr char database_too_large[] = "Unable to write the file %s: database too large\n";
inline constexpr char write_all_malloc[] = "write_all():  malloc error!\n";

// Source texts
inline constexpr char could_not_read[] = "Could not read \"%s\"!\n";
inline constexpr char header_syntax_error[] = "\"%s\":  Syntax error reading keymap header info.\n";
// Takes the token; read_keysym_token prints it to stdout and then returns 0 for that token.
inline constexpr char might_not_be_correct[] = "Might not be correct:  \"%s\" converted to NoSymbol.\n";

// Keymaps
inline constexpr char assuming_new_database[] =
    "I'm assuming it doesn't exist yet, I'll create something.\n";
// Takes the keymap's name.
inline constexpr char keymap_exists[] = "Keymap \"%s\" exists, hope thats OK.\n";
// Takes the keymap name, then its two IDs.
inline constexpr char keymap_two_ids[] =
    "Warning!  You are creating a keymap (\"%s\")\n"
    "   with two IDs (%d and %d)\n"
    "You should be doing this with name aliasing (the -n option).\n";
// Takes the shared ID first, then the two keymap names.
inline constexpr char keymap_same_id[] =
    "Error!  You are trying to create two keymaps with the same ID:\n"
    "   ID %d, \"%s\" and \"%s\".\n";
// Takes the key device name, then the reserved ID.
inline constexpr char keymap_reserved_id[] =
    "Key device \"%s\":  ID %d is reserved for a table of the database!\n";
inline constexpr char keymap_cut_off[] =
    "\"%s\":  End of file before the end line (\"$\") of its keymap!\n";
// Takes the expected count, then the count actually found, both as ints.
inline constexpr char keysyms_per_line[] = "Expected %d keysyms per line, got %d!\n";
// Takes the keymap name, the expected number of rows, and the number read.
inline constexpr char wrong_row_count[] =
    "\"%s\": Wrong number of keysyms!  Expected %d rows, got %d.\n";
inline constexpr char keymaps_out_of_memory[] = "add_keymaps():  Out of memory!  No changes.\n";
inline constexpr char keymaps_not_updated[] = "Errors, keysym table not updated.\n";

// Keymap dump
inline constexpr char kd_not_found[] = "Key device \"%s\" not found!\n";
// Takes the key device name and its ID.
inline constexpr char could_not_read_keymap[] = "Could not read keymap for \"%s\" (%d)!\n";
// Same as dump_name, with the ID printed after the name.
inline constexpr char dump_name_with_id[] = "Name:        %s  %d\n";
inline constexpr char dump_name[] = "Name:        %s\n";
// Takes modmap name, min keycode, max keycode and columns; the column-heading lines that follow
// begin with ";".
inline constexpr char dump_geometry[] =
    "Modmap:      %s\n"
    "Min Keycode: %d\n"
    "Max Keycode: %d\n"
    "Columns:     %d\n"
    "\n"
    ";Unmodified      Shifted          Alt/Meta      Shift Alt/Meta           Row\n"
    ";----------      -------          --------      ----- --------           ---\n";
// For a keysym without a name: keysym 0x1008ff12 prints "0x1008ff12" padded to 16 characters, then
// a space.
inline constexpr char dump_unnamed[] = "0x%-14x ";
// Takes the row's keycode; keycode 9 ends its row with "  ;; 0x09".
inline constexpr char dump_row_end[] = "  ;; 0x%02x\n";
// The "$" line written here is the end line whose absence keymap_cut_off reports.
inline constexpr char dump_end[] = "$\t;; end of data\n";

// Key device names
inline constexpr char could_not_open[] = "Could not open \"%s\"!\n";
// Takes a string, printed on its own line above the error marker.
inline constexpr char syntax_error[] = "%s\n****Syntax error\n";
// Takes the key device name whose max keycode cannot be derived.
inline constexpr char cant_calculate_max[] =
    "Key device \"%s\":  Info doesn't exist to calculate max keycode!\n";
// Takes the key device name; info_replaces is the indented line that follows it.
inline constexpr char info_differs[] = "\"%s\": New info is different from existing info.\n";
inline constexpr char info_replaces[] = "       New info will replace old.\n";
// Takes the key device name, then the file that names it more than once.
inline constexpr char name_given_twice[] = "Key device \"%s\":  named more than once in \"%s\"!\n";
inline constexpr char names_out_of_memory[] = "add_to_name_table():  Out of memory!  No changes.\n";
inline constexpr char names_not_updated[] = "Errors, key device name table not updated.\n";

// Shared by the compiling commands of modmaps and enhancement data
inline constexpr char already_exists[] = "\"%s\" already exists, overwriting.\n";
inline constexpr char named_twice_in_file[] = "\"%s\":  named more than once in \"%s\"!\n";
inline constexpr char block_not_ended[] = "\"%s\":  the file ends before the \"$\" line of its block!\n";
// Takes a name and the token; 49 characters is the longest token the message allows.
inline constexpr char token_too_long[] = "\"%s\":  token \"%s\" is longer than 49 characters!\n";
// Takes a name, then the text that did not read as a keysym.
inline constexpr char bad_keysym[] = "\"%s\":  \"%s\" is not a keysym!\n";
inline constexpr char bad_number[] = "\"%s\":  \"%s\" is not a number!\n";

// Modmaps
inline constexpr char modmap_without_name[] = "%s\n****Syntax error: no modmap name\n";
// Takes a modmap name, then the expected and actual modifier counts.
inline constexpr char wrong_modifier_count[] = "\"%s\": Wrong number of modifiers!  Expected %d, got %d\n";
// Takes the file name; the limit is 200 new modmaps per file.
inline constexpr char too_many_modmaps[] = "\"%s\":  more than 200 new modmaps in one file!\n";
inline constexpr char modmaps_out_of_memory[] = "add_to_modmap_table():  Out of memory!  No changes.\n";
inline constexpr char modmaps_not_updated[] = "Errors, modmap table not updated.\n";
inline constexpr char modmap_not_found[] = "Modmap \"%s\" not found!\n";
inline constexpr char modmap_dump_name[] = "Modmap name: %s\n";
// Heads 16 cell columns, numbered 0 to f in hexadecimal, one per keycode in a row.
inline constexpr char modmap_dump_heading[] =
    ";0  1   2   3   4   5   6   7   8   9   a   b   c   d   e   f\n";
// Each cell is left-aligned in 3 characters plus a space, so every cell is 4 characters wide.
inline constexpr char modmap_dump_cell[] = "%-3s ";
// Takes the row's first and last keycode; the row for 0x10 to 0x1f ends in " ;; 10-1f".
inline constexpr char modmap_dump_row_end[] = " ;; %02x-%02x\n";

// Enhancement data
inline constexpr char count_out_of_range[] = "\"%s\":  %s (%d) out of range [0,256]!\n";
// Takes a name, then the expected and actual number of detail rows.
inline constexpr char wrong_detail_rows[] =
    "\"%s\": Wrong number of detail maps!  Expected %d rows, got %d.\n";
// Takes a name, the table's name, then the expected and actual counts.
inline constexpr char too_few_entries[] = "\"%s\": Too few entries in the %s!  Expected %d, got %d.\n";
inline constexpr char too_many_details[] = "\"%s\":  more than 200 new enhancement data blocks in one file!\n";
inline constexpr char details_out_of_memory[] = "add_details():  Out of memory!  No changes.\n";
inline constexpr char details_not_updated[] = "Errors, details table not updated.\n";
// Takes the block name, keyboard name, iftype, language and layout, in that order.
inline constexpr char details_dump_head[] =
    "Name:                   %s\n"
    "Keyboard Name:          %s\n"
    "Iftype:                 %d\n"
    "Language:               %d\n"
    "Layout:                 %d\n";
// The three key lines each have a form that shows a keysym name and a form, below, that shows it
// in hex.
inline constexpr char details_dump_setup_key[] = "Setupkey:               %s\n";
inline constexpr char details_dump_reset_key[] = "Resetkey:               %s\n";
inline constexpr char details_dump_numlock_key[] = "Numlockkey:             %s\n";
// Hex form of the setup key line; 0xff0d prints as "0xff0d".
inline constexpr char details_dump_setup_key_hex[] = "Setupkey:               0x%x\n";
inline constexpr char details_dump_reset_key_hex[] = "Resetkey:               0x%x\n";
inline constexpr char details_dump_numlock_key_hex[] = "Numlockkey:             0x%x\n";
// Takes two masks, printed in hex, then three counts: LEDs, toggle keys, nonrepeat keys and
// numeric-pad keys make four counts in all.
inline constexpr char details_dump_counts[] =
    "Setupkey Mask:          0x%x\n"
    "Resetkey Mask:          0x%x\n"
    "No. of LEDs:            %d\n"
    "No. of Toggle Keys:     %d\n"
    "No. of Nonrepeat Keys:  %d\n"
    "No. of Numericpad Keys:  %d\n";
inline constexpr char details_dump_led_heading[] = ";LED Map                  \n";
// Each LED value is left-aligned in 14 characters and has no newline of its own.
inline constexpr char details_dump_led[] = "%-14d";
inline constexpr char details_dump_toggle_heading[] = ";Toggle Keymap                  \n";
// Three values per line, each left-aligned in 14 characters.
inline constexpr char details_dump_toggle_values[] = "%-14d %-14d %-14d\n";
inline constexpr char details_dump_nonrepeat_heading[] = ";Nonrepeat Keymap                  \n";
inline constexpr char details_dump_numeric_heading[] = ";Numeric Keymap                  \n";

// What strings
inline constexpr char whats_out_of_memory[] = "db_commant():  Out of memory!  No changes.\n";

}  // namespace msg
