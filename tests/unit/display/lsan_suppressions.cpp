// D-Bus keeps what SDL's session-bus lookup allocated until exit; that is
// the library's, not ours. The leak checker ignores it by library name, so
// a leak in our own code still fails the tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
