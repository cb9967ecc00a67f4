// The leak checker of the sanitizer build reads its suppressions from
// here, so every run of kbdimport carries them without any environment.
// libxkbcommon keeps a block it never frees when it compiles layouts of
// several groups of many levels (its own command-line tool shows the same
// report); the block is the library's, so its leaks are not kbdimport's
// to answer for. Leaks in kbdimport's own code are still reported.
extern "C" const char* __lsan_default_suppressions();  // NOLINT(bugprone-reserved-identifier)

extern "C" const char* __lsan_default_suppressions()  // NOLINT(bugprone-reserved-identifier)
{
    return "leak:libxkbcommon.so\n";
}
