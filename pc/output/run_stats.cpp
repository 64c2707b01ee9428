// The run's figures.
#include "pc/output/run_stats.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pc/end/program_end.h"
#include "pc/output/output_files.h"
#include "pc/text/shown.h"

namespace pc {

Result<std::unique_ptr<RunStats>> RunStats::open(const std::string& path, ProgramEnd& end,
                                                 StartOutputs& outputs) {
    // The flags passed here ask for creation but not truncation; emptying a regular file is left
    // to write().
    const Result<int> fd = OutputFile::open(outputs, "PC_STATS", path, O_CREAT);
    if (!fd) return fail(fd.why());
    // The constructor is private, which std::make_unique could not call, so the object is made
    // with new and wrapped at once.
    return std::unique_ptr<RunStats>(new RunStats(path, *fd, end));
}

void RunStats::write(const RunFigures& figures) {
    if (fd() < 0) return;
    constexpr const char* kCosts = "the figures are incomplete";
    struct stat file {};
    // Only a regular file is cut to nothing: ftruncate fails on a FIFO or a terminal, which would
    // otherwise end the write here. The cut has to be made explicitly, because fdopen with "w"
    // does not truncate.
    if (::fstat(fd(), &file) == 0 && S_ISREG(file.st_mode)) {
        if (::ftruncate(fd(), 0) != 0) {
            failed(errno, kCosts);
            return;
        }
    }
    std::FILE* f = ::fdopen(fd(), "w");
    if (!f) {
        failed(errno, kCosts);
        return;
    }
    // fclose below closes the descriptor, so the base class must give it up or it could be closed
    // twice. This comes after the null test because a failed fdopen leaves the descriptor open and
    // still owned by this object.
    take_fd();  // the stream's now
    const PresentStats& p = figures.window;
    // Both operands become double before the division, so a run of one and a half kSecond prints
    // 1.500000 rather than losing its fraction.
    std::fprintf(f, "frames %llu\nmax_frame_latency_ms %.3f\nrefresh_hz %.1f\nrun_seconds %.6f\n",
                 static_cast<unsigned long long>(p.frames), p.max_latency_ms, p.refresh_hz,
                 double(figures.run_time) / double(kSecond));
    for (const PortFigures& port : figures.ports) {
        const char* name = port.name;
        std::fprintf(f, "%s_forgiven_ms %.3f\n%s_largest_gap_ms %.3f\n", name,
                     double(port.forgiven) / double(kMilli), name,
                     double(port.largest_gap) / double(kMilli));
        const auto& st = port.counts;
        std::fprintf(f, "%s_received %llu\n%s_overruns %llu\n%s_breaks %llu\n%s_framing %llu\n",
                     name, static_cast<unsigned long long>(st.received), name,
                     static_cast<unsigned long long>(st.overruns), name,
                     static_cast<unsigned long long>(st.breaks), name,
                     static_cast<unsigned long long>(st.framing));
        std::fprintf(f,
                     "%s_overruns_not_reading %llu\n%s_overruns_polling %llu\n"
                     "%s_receive_reads %llu\n%s_receive_reads_no_new %llu\n",
                     name, static_cast<unsigned long long>(port.overruns.not_reading), name,
                     static_cast<unsigned long long>(port.overruns.polling), name,
                     static_cast<unsigned long long>(st.receive_reads), name,
                     static_cast<unsigned long long>(st.receive_reads_no_new));
        // Without driver counts the two lines are left out, so a reader can tell "not counted"
        // from a count of zero.
        if (port.driver)
            std::fprintf(f, "%s_driver_overruns %llu\n%s_driver_breaks %llu\n", name,
                         static_cast<unsigned long long>(port.driver->overruns), name,
                         static_cast<unsigned long long>(port.driver->breaks));
        std::fputs(health_figures(name, port.health).c_str(), f);
    }
    // The fprintf results go unchecked: ferror still reports an earlier failure, and fflush brings
    // out one hidden by buffering.
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    // Saved now because fclose may overwrite errno.
    const int error = errno;
    // fclose stands first so that it runs even after a failed write; the error told is then the
    // saved one, otherwise its own.
    if (std::fclose(f) != 0 || !written) told(written ? errno : error, kCosts);
}

}  // namespace pc
