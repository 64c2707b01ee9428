// Where the programs start and end. The build names each program's own main
// program_main and links this main in its place (CMakeLists.txt), and sends
// every exit() of the program's and the stand-in PC's code here (the
// linker's --wrap=exit): the machine's way out runs first and decides the
// status the process ends with (Machine::ending), and the C library's exit
// then runs its handlers, flushes and closes with that status, as for any
// process. A return from the program's main is such an exit too.
#include <cstdlib>

#include "pc/machine/machine.h"

int program_main(int argc, char* argv[]);

// The linker's names for the wrapped function and the one it wraps.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) { __real_exit(pc::Machine::ending(status)); }
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

int main(int argc, char* argv[]) { std::exit(program_main(argc, argv)); }
