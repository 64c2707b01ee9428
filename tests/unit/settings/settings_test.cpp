// The stand-in PC's settings: what each accepts, and what a mistake says.
#include "pc/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Feeds read_settings a made-up environment and checks the fields it yields or the message it
// fails with. env_of turns a map into the lookup by name that read_settings takes, so a test sets
// variables without changing those of the process; a name that is not in the map gives a null
// pointer, which keeps "not set" apart from "set to an empty text". Good values are checked field
// by field once success is asserted, refused ones by the start and a part of why(). Some tests go
// on from good settings: check_port_sources looks at the files behind the ports, and files_named
// lists the paths that were given.
pc::Environment env_of(const std::map<std::string, std::string>& vars) {
    // The map is captured by value because callers pass a temporary. The pointers handed out point
    // into the callable's own copy, so they hold only as long as that callable does.
    return [vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(Settings, DefaultsWithNothingSet) {
    auto s = pc::read_settings(env_of({}));
    // ASSERT rather than EXPECT: the lines below dereference s, which has no settings to show
    // after a refusal.
    ASSERT_TRUE(s) << s.why();
    EXPECT_EQ(s->com[0].kind, pc::PortSetting::Kind::sim);
    EXPECT_EQ(s->com[1].kind, pc::PortSetting::Kind::sim);
    // seeded is kept apart from seed, so that no seed given can be told from a seed of 0.
    EXPECT_FALSE(s->com[0].seeded);
    EXPECT_FALSE(s->virtual_clock);
    EXPECT_FALSE(s->keys);
    EXPECT_FALSE(s->display);
    EXPECT_TRUE(s->trace_path.empty());
    EXPECT_EQ(s->trace_form, pc::TraceForm::exact);
    EXPECT_TRUE(s->snapshot_path.empty());
}

TEST(Settings, AcceptedValues) {
    auto s = pc::read_settings(env_of({{"PC_COM1", "sim:seed=42"},
                                       {"PC_COM2", "/dev/ttyUSB0"},
                                       {"PC_CLOCK", "virtual:cost=250"},
                                       {"PC_KEYS", "a@10, enter+5"},
                                       {"PC_TRACE", "/tmp/t.txt"},
                                       {"PC_TRACE_FORM", "compact"},
                                       {"PC_DISPLAY", "headless"},
                                       {"PC_SNAPSHOT", "out/run.png"}}));
    ASSERT_TRUE(s) << s.why();
    EXPECT_TRUE(s->com[0].seeded);
    EXPECT_EQ(s->com[0].seed, 42u);
    EXPECT_EQ(s->com[1].kind, pc::PortSetting::Kind::tty);
    EXPECT_EQ(s->com[1].path, "/dev/ttyUSB0");
    EXPECT_TRUE(s->virtual_clock);
    // The cost is in nanoseconds already and is taken over unscaled.
    EXPECT_EQ(s->call_cost, 250);
    ASSERT_TRUE(s->keys);
    ASSERT_EQ(s->keys->size(), 2u);
    // "@" gives a time from the start and "+" a time after the key before: a at 10 ms, then enter
    // 5 ms later, is 15 ms. The blank after the comma does no harm.
    EXPECT_EQ((*s->keys)[1].at, 15 * pc::kMilli);
    EXPECT_EQ(s->trace_path, "/tmp/t.txt");
    EXPECT_EQ(s->trace_form, pc::TraceForm::compact);
    EXPECT_EQ(s->display, pc::DisplayKind::headless);
    EXPECT_EQ(s->snapshot_path, "out/run.png");
}

TEST(Settings, MalformedValuesNameTheSettingAndWhatWasExpected) {
    struct Case {
        const char* name;
        const char* value;
        const char* expected;  // part of the message
    };
    // Numbers must be plain digits: "-0" and "+5" are refused although their values would be in
    // range, and so are blanks and units. 1000000001 is one above the highest cost. For PC_WAIT,
    // 0.0000001 is finer than a microsecond, and 99999999999999 s is about 10^23 ns, more than a
    // 64-bit count holds. Words are matched exactly, so a capital or a trailing blank is refused.
    // /dev/null is there but is no folder.
    const Case cases[] = {
        {"PC_CLOCK", "fast", "expected real, virtual or virtual:cost=NS"},
        {"PC_CLOCK", "virtual:cost=-1", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost=1x", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost=1000000001", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost=", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost=-0", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost=+5", "expected real, virtual"},
        {"PC_CLOCK", "virtual:cost= 5", "expected real, virtual"},
        {"PC_DISPLAY", "tv", "expected window, terminal or headless"},
        {"PC_SNAPSHOT", "shot.jpg", "expected the path of a .png file"},
        {"PC_SNAPSHOT", ".png", "expected the path of a .png file"},
        {"PC_TRACE", "", "expected the path of the trace file"},
        {"PC_TRACE_FORM", "short", "expected exact (every event a line) or compact"},
        {"PC_TRACE_FORM", "Compact", "expected exact (every event a line) or compact"},
        {"PC_TRACE_FORM", "compact ", "expected exact (every event a line) or compact"},
        {"PC_COM1", "sim:seed=x", ""},
        {"PC_COM2", "telnet://host", ""},
        {"PC_KEYS", "nosuchkey", ""},
        {"PC_TRANSCRIPT", "", "expected the path of the transcript file"},
        {"PC_WAIT", "", "expected the seconds a missing or held device is waited for"},
        {"PC_WAIT", "-1", "expected the seconds"},
        {"PC_WAIT", "5s", "expected the seconds"},
        {"PC_WAIT", "1e3", "expected the seconds"},
        {"PC_WAIT", "0.0000001", "expected the seconds"},
        {"PC_WAIT", "99999999999999", "expected the seconds"},
        {"PC_STOP", "", "expected the seconds after the start at which the run ends"},
        {"PC_STOP", "0", "expected the seconds after the start"},
        {"PC_STOP", "10s", "expected the seconds after the start"},
        {"PC_SCALE", "0", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "9", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "2.5", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "-1", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "+1", "expected a whole number from 1 to 8"},
        {"PC_SCALE", " 1", "expected a whole number from 1 to 8"},
        {"PC_SCALE", "99999999999", "expected a whole number from 1 to 8"},
        {"PC_LOCK_DIR", "", "expected the folder, one that is there"},
        {"PC_LOCK_DIR", "/no/such/folder", "expected the folder, one that is there"},
        {"PC_LOCK_DIR", "/dev/null", "expected the folder, one that is there"},
        {"PC_HEALTH", "", "expected off, H or H,alpha=2^-N"},
        {"PC_HEALTH", "9", "expected off, H or H,alpha=2^-N"},
        {"PC_HEALTH", "8,alpha=0.01", "expected off, H or H,alpha=2^-N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Just the one variable is set, so a refusal can come from nothing else.
        const auto s = pc::read_settings(env_of({{c.name, c.value}}));
        const std::string& error = s.why();
        EXPECT_FALSE(s);
        // rfind with position 0 can match only at the very start, so this checks that the message
        // begins with "NAME=value: ".
        EXPECT_EQ(error.rfind(std::string(c.name) + "=" + c.value + ": ", 0), 0u) << error;
        // An empty expected text is found at position 0, so the rows that have one check just the
        // refusal and the prefix.
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// A platform call costs from nothing up to a second of virtual time.
TEST(Settings, CallCostAtTheEdgesOfItsRange) {
    // Both ends belong to the range: 1000000000 ns is accepted here, one more is refused in the
    // table of malformed values. Leading zeros are allowed and do not mean octal.
    const struct {
        const char* value;
        pc::Nanos cost;
    } cases[] = {
        {"virtual:cost=0", 0}, {"virtual:cost=1000000000", pc::kSecond}, {"virtual:cost=007", 7}};
    for (const auto& c : cases) {
        const auto s = pc::read_settings(env_of({{"PC_CLOCK", c.value}}));
        ASSERT_TRUE(s) << c.value << ": " << s.why();
        EXPECT_TRUE(s->virtual_clock) << c.value;
        EXPECT_EQ(s->call_cost, c.cost) << c.value;
    }
}

// PC_HEALTH left out is not the same as given: given, it reaches scripted lines too.
TEST(Settings, Health) {
    const auto none = pc::read_settings(env_of({}));
    ASSERT_TRUE(none) << none.why();
    EXPECT_FALSE(none->health);
    const auto given = pc::read_settings(env_of({{"PC_HEALTH", "6.5,alpha=2^-30"}}));
    // Two layers are checked before the dereference: the settings were read, and health is present
    // in them.
    ASSERT_TRUE(given && given->health) << given.why();
    EXPECT_TRUE(given->health->on);
    // An exact comparison is fine here, as 6.5 has an exact binary form.
    EXPECT_EQ(given->health->parameters.entropy_bits, 6.5);
    // alpha is held as the exponent without its sign: 2^-30 gives 30.
    EXPECT_EQ(given->health->parameters.alpha_log2, 30);
    // "off" gives a health that is present with on false, whereas a variable left out gives none
    // at all.
    const auto off = pc::read_settings(env_of({{"PC_HEALTH", "off"}}));
    ASSERT_TRUE(off && off->health) << off.why();
    EXPECT_FALSE(off->health->on);
}

// PC_WAIT in seconds, to the microsecond; left out, a device is waited for
// without end.
TEST(Settings, WaitLimit) {
    const auto none = pc::read_settings(env_of({}));
    ASSERT_TRUE(none) << none.why();
    // No limit is an empty value, not a zero: "0" below gives a limit that is present and 0.
    EXPECT_FALSE(none->wait_limit);
    // Fractions are scaled exactly: 2.5 s is 2500 ms, and .000001, with no digit before the point,
    // is one microsecond, the finest step accepted.
    const struct {
        const char* value;
        pc::Nanos limit;
    } cases[] = {{"0", 0},
                 {"10", 10 * pc::kSecond},
                 {"2.5", 2500 * pc::kMilli},
                 {".000001", pc::kMicro},
                 {"86400", 86400 * pc::kSecond}};
    for (const auto& c : cases) {
        const auto s = pc::read_settings(env_of({{"PC_WAIT", c.value}}));
        ASSERT_TRUE(s && s->wait_limit) << c.value << ": " << s.why();
        EXPECT_EQ(*s->wait_limit, c.limit) << c.value;
        // The text is kept as it was written beside the parsed limit, so "2.5" stays "2.5" and not
        // a count of nanoseconds.
        EXPECT_EQ(s->wait_text, c.value);
    }
}

TEST(Settings, TranscriptAndScale) {
    auto s = pc::read_settings(env_of({}));
    ASSERT_TRUE(s) << s.why();
    EXPECT_EQ(s->window_scale, 1);
    EXPECT_TRUE(s->transcript_path.empty());
    // 8 is the highest scale accepted; the default of 1 is the lowest.
    s = pc::read_settings(env_of({{"PC_SCALE", "8"}, {"PC_TRANSCRIPT", "run.txt"}}));
    ASSERT_TRUE(s) << s.why();
    EXPECT_EQ(s->window_scale, 8);
    EXPECT_EQ(s->transcript_path, "run.txt");
}

// file: sources are looked at before the run: one that cannot be read names
// its setting and its path. A pipe is accepted without waiting for a writer.
TEST(Settings, PortFilesMustBeReadable) {
    support::TempDir dir;
    const std::string recording = dir.write("run.bin", "\x01\x02");
    const std::string pipe = dir.file("pipe");
    // This pipe has no writer. A plain blocking open for reading would wait for one, so a check
    // that did that would hang the test here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string value;
        bool good;
        const char* says;
    };
    // The last row goes through a regular file as if it were a folder, which gives another system
    // error than a missing file does.
    const Case cases[] = {
        {"PC_COM1", "file:" + recording, true, ""},
        {"PC_COM2", "file:" + recording, true, ""},
        {"PC_COM1", "file:" + pipe, true, ""},
        {"PC_COM1", "sim", true, ""},
        {"PC_COM1", "file:" + dir.file("missing.bin"), false, "No such file or directory"},
        {"PC_COM2", "file:" + dir.file("missing.bin"), false, "No such file or directory"},
        {"PC_COM1", "file:" + dir.path(), false, "is a directory"},
        {"PC_COM2", "file:" + recording + "/x", false, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        auto s = pc::read_settings(env_of({{c.name, c.value}}));
        // Reading succeeds even for the missing files: a file: value is only parsed here, and the
        // disk is looked at in check_port_sources.
        ASSERT_TRUE(s) << s.why();
        const pc::Status checked = pc::check_port_sources(*s);
        const std::string& error = checked.why();
        EXPECT_EQ(checked.ok(), c.good) << error;
        // Good rows have no message to check, and leaving here also keeps substr(5) away from
        // "sim", which is shorter than 5 characters and would make it throw.
        if (c.good) continue;
        // substr(5) drops "file:", so the message is expected to show the setting as given and
        // then the bare path, before the system's reason.
        EXPECT_EQ(
            error.rfind(std::string(c.name) + "=" + c.value + ": " + c.value.substr(5) + ": ", 0),
            0u)
            << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The files the settings name, as their messages show them, for the check
// that no two name one file.
TEST(Settings, FilesNamedCarryTheirSettingsNames) {
    auto s = pc::read_settings(env_of({{"PC_TRACE", "t.txt"},
                                       {"PC_CAPTURE", "c.bin"},
                                       {"PC_STATS", "s.txt"},
                                       {"PC_SNAPSHOT", "p.png"},
                                       {"PC_COM2", "file:r.bin"}}));
    ASSERT_TRUE(s) << s.why();
    const auto named = pc::files_named(*s);
    // The order is that of files_named, not of the environment, whose map sorts PC_CAPTURE first.
    // The port's entry carries "=file:" in its setting's name, and it is the one file here that is
    // read and not written.
    const std::vector<std::tuple<std::string, std::string, bool, bool>> expected = {
        {"PC_TRACE", "t.txt", true, false},       {"PC_CAPTURE", "c.bin", true, false},
        {"PC_STATS", "s.txt", true, false},       {"PC_SNAPSHOT", "p.png", true, true},
        {"PC_COM2=file:", "r.bin", false, false},
    };
    // The sizes must agree before the loop uses the index of one list in the other.
    ASSERT_EQ(named.size(), expected.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        const auto& [setting, path, written, snapshot] = expected[i];
        EXPECT_EQ(named[i].setting, setting);
        EXPECT_EQ(named[i].path, path) << setting;
        EXPECT_EQ(named[i].written, written) << setting;
        EXPECT_EQ(named[i].snapshot, snapshot) << setting;
    }
    EXPECT_TRUE(pc::files_named(*pc::read_settings(env_of({}))).empty());
}

TEST(Settings, SnapshotNames) {
    EXPECT_EQ(pc::snapshot_name("run.png", 1), "run.png");
    EXPECT_EQ(pc::snapshot_name("run.png", 2), "run-2.png");
    // The number goes before the last dot, so the dot in the folder's name is left alone. The
    // first snapshot keeps the plain name.
    EXPECT_EQ(pc::snapshot_name("/tmp/a.b/run.png", 10), "/tmp/a.b/run-10.png");
}

}  // namespace

namespace {

// A value of 100 kB is shown cut, with its length, in the message.
TEST(Settings, LongValuesAreCutInMessages) {
    const std::string keys(100'000, 'x');
    const std::string com = "sim:seed=" + std::string(200, '9');
    struct Case {
        const char* name;
        std::string value;
        std::string start;  // the message starts so
    };
    // Up to 64 characters are shown whole; from 65 on, the first 48 and the full length. For
    // PC_COM1, "sim:seed=" takes 9 of the 48 and leaves 39 nines, out of 9 + 200 = 209. The inner
    // message cuts "seed=..." by itself: 5 + 43 shown, out of 205.
    const Case cases[] = {
        {"PC_KEYS", keys,
         "PC_KEYS=" + std::string(48, 'x') + "... (100000 characters): key script item 1 '" +
             std::string(48, 'x') + "... (100000 characters)': expected"},
        {"PC_COM1", com,
         "PC_COM1=sim:seed=" + std::string(39, '9') + "... (209 characters): sim: \"seed=" +
             std::string(43, '9') + "... (205 characters)\": expected"},
        {"PC_CLOCK", std::string(65, 'v'),
         "PC_CLOCK=" + std::string(48, 'v') + "... (65 characters): expected"},
        {"PC_CLOCK", std::string(64, 'v'), "PC_CLOCK=" + std::string(64, 'v') + ": expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = pc::read_settings(env_of({{c.name, c.value}}));
        const std::string& error = s.why();
        EXPECT_FALSE(s);
        EXPECT_EQ(error.substr(0, c.start.size()), c.start);
        // The prefix alone would not notice the whole value being repeated further on in the
        // message; the bound on its size does.
        EXPECT_LT(error.size(), 400u);
    }
}

}  // namespace
