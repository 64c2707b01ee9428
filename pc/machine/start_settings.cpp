// The settings a run starts from, or the end of the program before it
// starts: an option answered, a setting refused.
#include "pc/machine/start_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/base/write_all.h"
#include "pc/end/exit_status.h"
#include "pc/operator/command_hint.h"
#include "pc/operator/operator_lines.h"
#include "pc/output/output_files.h"
#include "pc/settings/program_options.h"

namespace pc {

Settings start_settings() {
    const auto bad_setting = [](const std::string& message) {
        say(message);
        std::exit(kExitBadSetting);
    };
    const Environment env = [](const char* name) { return std::getenv(name); };
    const bool stdout_closed = hold_closed_stdout();
    // --help, --version, --list: answered before any setting is read.
    if (const auto answer = answer_option(own_command_line(), read_device_roots(env))) {
        // A full or closed standard output is said: the text was asked for.
        // (A pipe whose reader left ends the program as a filter ends.)
        if (stdout_closed || !write_all(STDOUT_FILENO, answer->text.data(), answer->text.size())) {
            say(std::string("standard output: ") + std::strerror(stdout_closed ? EBADF : errno) +
                "; the answer is not written");
            std::exit(kExitIncomplete);
        }
        std::exit(answer->status);
    }
    auto settings = read_settings(env);
    if (!settings) bad_setting(settings.why());
    if (const auto taken = take_device_argument(own_command_line(), env, *settings)) say(*taken);
    if (const Status files = check_port_sources(*settings); !files) bad_setting(files.why());
    if (settings->health)
        if (const std::string note = health_setting_note(*settings->health); !note.empty())
            say(note);
    // The files named are checked together before any is opened.
    if (const Status files = check_files(files_named(*settings)); !files) bad_setting(files.why());
    return std::move(*settings);
}

}  // namespace pc
