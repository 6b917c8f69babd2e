#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "console/console.hpp"
#include "report/report.hpp"

namespace {

constexpr int CANNOT_WRITE_PAGE = 6;
constexpr const char* DEFAULT_PAGE = "brenik-report.html";

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

bool write_page(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    if (path.empty() || !target.has_filename()) return false;
    // The temporary file sits beside the page, so the rename cannot cross a
    // file system and the page appears whole or not at all.
    std::string temp = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; a page is for anyone who may read here.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    ok = ok && write_all(fd, text);
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

int report_main(int argc, char** argv) {
    static char program[] = "brenik-report";
    std::vector<char*> words{argc > 0 && argv[0] != nullptr ? argv[0] : program};
    std::string page_path = DEFAULT_PAGE;
    bool page_named = false;
    for (int i = 1; i < argc; ++i) {
        // The first "-o FILE" names the page; anything else goes to the tool's
        // own checks, so a stray word fails exactly as it would there.
        if (!page_named && std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            page_path = argv[++i];
            page_named = true;
            continue;
        }
        words.push_back(argv[i]);
    }

    brenik_run run;
    cat2_trace trace;
    const int code = run_brenik(static_cast<int>(words.size()), words.data(), false, &run, &trace);
    if (code != 0) return code;

    report_context context;
    context.arguments.assign(words.begin() + 1, words.end());
    if (!write_page(page_path, report_page(run, trace, filt_spec, context))) {
        message_box("Cannot write \"" + page_path + "\".", "Error");
        return CANNOT_WRITE_PAGE;
    }
    return 0;
}
