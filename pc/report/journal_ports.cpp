// What the journal and PC_STATS keep of each port opened: what fed it (its
// setting, a replay's digest, what the system knows of a device) and its
// figures.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pc/line/line_factory.h"
#include "pc/report/port_observers.h"
#include "pc/report/port_report.h"

namespace pc {

void PortReport::opening(int com) {
    // The journal names a replay by its content, read before its line starts.
    if (!settings_.journal_path.empty() && settings_.com[com].kind == PortSetting::Kind::file)
        if (auto digest = digest_file(settings_.com[com].path)) replay_digest_[com] = *digest;
}
namespace {

// What fed a port: its setting, and what the system knows of a device.
PortSource port_source(const PortSetting& setting, const LineSource& line, const SerialRoots& roots,
                       const std::optional<FileDigest>& digest) {
    PortSource s;
    // Bytes the stand-in PC made up itself, not a source's.
    s.simulated =
        setting.kind == PortSetting::Kind::sim || setting.kind == PortSetting::Kind::script;
    s.text = line.describe();
    switch (setting.kind) {
        case PortSetting::Kind::sim:
            s.kind = "sim";
            if (setting.seeded) s.seed = setting.seed;
            s.baud = setting.baud;
            break;
        case PortSetting::Kind::file: {
            s.kind = "file";
            s.path = setting.path;
            struct stat st {};
            if (digest) {
                s.size = digest->size;
                s.sha256 = digest->sha256;
            } else if (::stat(setting.path.c_str(), &st) == 0) {
                s.size = std::uint64_t(st.st_size);
            }
            break;
        }
        case PortSetting::Kind::script: s.kind = "script"; break;
        case PortSetting::Kind::silent: s.kind = "silent"; break;
        case PortSetting::Kind::network:
            s.kind = setting.address.com_port ? "rfc2217" : "tcp";
            s.address = setting.address.text();
            break;
        case PortSetting::Kind::tty: {
            s.kind = "device";
            s.path = setting.auto_pick ? "auto" : setting.path;
            // The device it leads to, found by where both names lead (auto
            // picks again: the one USB serial device).
            namespace fs = std::filesystem;
            const auto devices = list_serial_devices(roots);
            std::string path = setting.path;
            if (setting.auto_pick) {
                const auto picked = pick_auto_device(devices);
                path = picked ? *picked : std::string();
            }
            std::error_code ec;
            const fs::path wanted = fs::canonical(path, ec);
            if (path.empty() || ec) break;
            for (const SerialDevice& d : devices) {
                std::error_code dec;
                if (fs::canonical(d.path, dec) != wanted || dec) continue;
                s.device = d.path;
                if (!d.by_id.empty()) s.by_id = d.by_id.front();
                s.driver = d.driver;
                if (d.usb) s.usb_id = d.vendor_id + ":" + d.product_id;
                s.product = d.product;
                s.serial = d.serial;
                break;
            }
            break;
        }
    }
    return s;
}

}  // namespace

PortFigures PortReport::port_figures(int com) const {
    SerialPort& p = *port_[com];
    return {kComName[com],
            p.line_clock().forgiven(),
            p.line_clock().largest_gap(),
            p.uart().stats(),
            watch_[com].health ? &watch_[com].health->tests : nullptr,
            p.line().driver_counts(),
            p.overruns()};
}

std::vector<JournalPort> PortReport::journal_ports() const {
    std::vector<JournalPort> out;
    for (int com = 0; com < 2; ++com) {
        if (!port_[com]) continue;
        const LineSource& line = port_[com]->line();
        std::optional<PortSource>& known = journal_source_[com];
        PortSource source = known ? *known
                                  : port_source(settings_.com[com], line, settings_.device_roots,
                                                replay_digest_[com]);
        // A device away is looked up again until it is there.
        if (!known && (source.kind != "device" || port_[com]->device_there())) known = source;
        source.text = line.describe();  // a device opened changes it
        out.push_back({port_figures(com), std::move(source), line.times_lost()});
    }
    return out;
}

std::vector<PortFigures> PortReport::figures() const {
    std::vector<PortFigures> out;
    for (int com = 0; com < 2; ++com)
        if (port_[com]) out.push_back(port_figures(com));
    return out;
}

}  // namespace pc
