// End-to-end tests of the register file rewritten in place behind its
// journal: a run killed at every system call of the rewrite leaves, once the
// next run has started, the old text or the new one; and on each kind of file
// system the tool meets (ext4, ext2, ext3, tmpfs, FAT, exFAT), mounted from a
// loop image, a run gives the reference result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string reference(const std::string& file) {
    return read_file(std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2/" + file);
}

// The reference input with every old tap spelt "<tap>.000": the same values,
// so the same new taps, but a longer text, so that the rewrite cuts the file
// and a run killed before the cut leaves a mixture of old and new.
std::string padded_input() {
    std::vector<std::string> lines = lines_of(reference("input/dosdose.dat"));
    // M[17] to M[39], on lines 20 to 42.
    for (std::size_t line = 19; line <= 41; ++line) lines[line] += ".000";
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// Runs the shell command `command`, the system directories on its path.
process_result shell(const std::string& command, const fs::path& dir = "/") {
    return run_process({"/bin/sh", "-c", "PATH=/usr/sbin:/sbin:$PATH; " + command}, dir);
}

// Where a journal goes in these tests: the state directory, or beside the
// file (HOME a plain file, so that no state directory can be made).
enum class journal_place { state, beside };

// A register file with a second name in another directory, so that runs
// rewrite it in place.
struct linked_instrument {
    fs::path dir;
    fs::path state;  // XDG_STATE_HOME, or the plain file HOME names
    journal_place place;

    process_options options() const {
        process_options o;
        if (place == journal_place::state) {
            o.environment = {{"XDG_STATE_HOME", state.string()}};
        } else {
            o.environment = {{"XDG_STATE_HOME", ""}, {"HOME", state.string()}};
        }
        return o;
    }
    std::vector<std::string> brenik(const std::string& base) const {
        return {BRENIK_EXE, "provant.ini", "8", base};
    }
};

linked_instrument lay_out_linked(const fs::path& root, journal_place place,
                                 const std::string& registers) {
    linked_instrument instrument{root / "inst", root / "state", place};
    fs::create_directories(instrument.dir);
    fs::create_directories(root / "other");
    write_file((instrument.dir / "provant.ini").string(), reference("input/provant.ini"));
    write_file((instrument.dir / "dosdose.dat").string(), registers);
    fs::create_hard_link(instrument.dir / "dosdose.dat", root / "other/instrument.dat");
    if (place == journal_place::beside) write_file(instrument.state.string(), "not a directory");
    return instrument;
}

bool ptrace_allowed() {
    return shell("strace -qq -o /dev/null true").code == 0;
}

// How often each system call of `calls` is made by the run `words` in `dir`.
std::map<std::string, int> call_counts(const std::vector<std::string>& calls,
                                       std::vector<std::string> words, const fs::path& dir,
                                       const process_options& options, const std::string& log) {
    std::string list;
    for (const std::string& call : calls) list += (list.empty() ? "" : ",") + call;
    words.insert(words.begin(),
                 {"/usr/bin/env", "strace", "-f", "-qq", "-o", log, "-e", "trace=" + list});
    run_process(words, dir, options);
    std::map<std::string, int> counts;
    for (const std::string& line : lines_of(read_file(log))) {
        // "<pid> <call>(...": the name between the blank and the bracket.
        // (strace pads short pids with blanks).
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        const std::size_t bracket = line.find('(');
        if (name == std::string::npos || bracket == std::string::npos || bracket < name) continue;
        ++counts[line.substr(name, bracket - name)];
    }
    return counts;
}

TEST(KilledRewrite, EverySystemCallKilledLeavesTheOldOrTheNewText) {
    if (!ptrace_allowed()) GTEST_SKIP() << "strace cannot trace here (ptrace refused or missing)";
    const std::string old_text = padded_input();
    const std::string new_text = reference("expected/tree/dosdose.dat");
    ASSERT_LT(new_text.size(), old_text.size());
    // Every call the in-place rewrite and its journal make.
    const std::vector<std::string> calls = {"mkdir",    "openat",    "fchmod", "write",
                                            "fsync",    "linkat",    "close",  "rename",
                                            "pwrite64", "ftruncate", "unlink"};
    struct place_case {
        const char* what;
        journal_place place;
    };
    for (const place_case c : {place_case{"journal in the state directory", journal_place::state},
                               place_case{"journal beside the file", journal_place::beside}}) {
        std::map<std::string, int> counts;
        {
            scratch_dir root;
            const linked_instrument instrument = lay_out_linked(root.path, c.place, old_text);
            counts = call_counts(calls, instrument.brenik("1"), instrument.dir,
                                 instrument.options(), root / "trace");
            ASSERT_EQ(read_file((instrument.dir / "dosdose.dat").string()), new_text) << c.what;
        }
        int journals_left = 0;
        int mixtures_left = 0;
        int kills = 0;
        for (const auto& [call, count] : counts) {
            for (int when = 1; when <= count; ++when) {
                const std::string at = std::string(c.what) + ", " + call + " number " +
                                       std::to_string(when) + " killed";
                scratch_dir root;
                const linked_instrument instrument = lay_out_linked(root.path, c.place, old_text);
                std::vector<std::string> words = instrument.brenik("1");
                words.insert(words.begin(),
                             {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              "trace=" + call, "-e",
                              "inject=" + call + ":signal=KILL:when=" + std::to_string(when)});
                const process_result killed =
                    run_process(words, instrument.dir, instrument.options());
                ASSERT_EQ(killed.signal, SIGKILL) << at << "\n" << killed.err;
                ++kills;
                const std::string left = read_file((instrument.dir / "dosdose.dat").string());
                if (left != old_text && left != new_text) {
                    ++mixtures_left;
                    // The restoring run killed too, at each of its writes:
                    // the journal stays until one restores the file whole.
                    for (const char* restoring : {"pwrite64", "ftruncate", "fsync", "unlink"}) {
                        std::vector<std::string> again = instrument.brenik("100");
                        again.insert(
                            again.begin(),
                            {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
                             std::string("inject=") + restoring + ":signal=KILL:when=1"});
                        EXPECT_NE(run_process(again, instrument.dir, instrument.options()).code, 0)
                            << at << ", then " << restoring;
                    }
                }
                const bool journal = fs::exists(instrument.dir / "dosdose.dat.brenik-journal") ||
                                     !files_in(instrument.state / "brenik").empty();
                if (journal) ++journals_left;

                // The next run: a design that fails (base 100 holds no
                // instrument), so that it writes back byte for byte what it
                // read once the journal was dealt with.
                const process_result next =
                    run_process(instrument.brenik("100"), instrument.dir, instrument.options());
                ASSERT_EQ(next.code, BRENIK_DONE) << at << "\n" << next.err;
                const std::string after = read_file((instrument.dir / "dosdose.dat").string());
                EXPECT_TRUE(after == old_text || after == new_text) << at << ":\n" << after;
                EXPECT_EQ(read_file(root / "other/instrument.dat"), after) << at;
                EXPECT_EQ(files_in(instrument.dir).size(), 2U) << at;
                EXPECT_TRUE(files_in(instrument.state / "brenik").empty()) << at;
            }
        }
        std::cout << "[ KILLED  ] " << c.what << ": " << kills << " runs, " << journals_left
                  << " left a journal, " << mixtures_left << " a mixed file\n";
        // The kills did reach the rewrite: journals were left and files cut
        // short mid-way, and the next runs undid them.
        EXPECT_GT(journals_left, 0) << c.what;
        EXPECT_GT(mixtures_left, 0) << c.what;
    }
}

TEST(KilledRewrite, AJournalWhoseFileChangedSinceIsLeftForTheUser) {
    if (!ptrace_allowed()) GTEST_SKIP() << "strace cannot trace here (ptrace refused or missing)";
    scratch_dir root;
    const linked_instrument instrument =
        lay_out_linked(root.path, journal_place::state, padded_input());
    // Killed just before its write: the journal stays.
    std::vector<std::string> words = instrument.brenik("1");
    words.insert(words.begin(), {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 "inject=pwrite64:signal=KILL:when=1"});
    ASSERT_EQ(run_process(words, instrument.dir, instrument.options()).signal, SIGKILL);
    const std::map<std::string, std::string> journals = files_in(instrument.state / "brenik");
    ASSERT_EQ(journals.size(), 1U);
    // Someone puts another text in place meanwhile, say a backup.
    const std::string backup = reference("input/dosdose.dat");
    write_file((instrument.dir / "dosdose.dat").string(), backup);

    const process_result next =
        run_process(instrument.brenik("1"), instrument.dir, instrument.options());
    EXPECT_EQ(next.code, BRENIK_NOT_READ);
    const std::string journal = (instrument.state / "brenik" / journals.begin()->first).string();
    EXPECT_EQ(next.err,
              "Error: Cannot open \"dosdose.dat\" for reading.\nreason: A journal of a "
              "rewrite cut short is at " +
                  journal +
                  ", but the file has changed since; remove the journal once the file "
                  "is right\nJorvane3 Internal Error: get_dose failed!\n");
    EXPECT_EQ(read_file((instrument.dir / "dosdose.dat").string()), backup);
    EXPECT_EQ(files_in(instrument.state / "brenik"), journals);
}

// ---- File systems ----

struct file_system_case {
    const char* name;
    const char* make;          // makes the file system on IMG; empty: none (tmpfs)
    const char* kernel_mount;  // mounts it at MNT through the kernel
    const char* fuse_mount;    // else through FUSE; empty: no such way
    bool hard_links;           // whether the file system has them
};

std::string with(std::string command, const std::string& image, const fs::path& mount) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"IMG", image},
                                      std::pair<std::string, std::string>{"MNT", mount.string()}}) {
        for (std::size_t at = command.find(name); at != std::string::npos;
             at = command.find(name, at + value.size())) {
            command.replace(at, name.size(), value);
        }
    }
    return command;
}

// A file system mounted from an image in `root` while it lives.
struct mounted {
    fs::path root;
    fs::path point;
    bool ok = false;
    std::string how;
    std::string why_not;

    mounted(const fs::path& scratch, const file_system_case& c)
        : root(scratch), point(scratch / "mnt") {
        fs::create_directory(point);
        const std::string image = (root / "image").string();
        if (c.make[0] != '\0') {
            const process_result made =
                shell("dd if=/dev/zero of=" + image + " bs=1M count=8 status=none && " +
                      with(c.make, image, point));
            if (made.code != 0) {
                why_not = std::string("cannot make ") + c.name + ": " + made.err;
                return;
            }
        }
        const process_result kernel = shell(with(c.kernel_mount, image, point));
        if (kernel.code == 0) {
            ok = true;
            how = "the kernel";
            return;
        }
        why_not = std::string("the kernel does not mount ") + c.name + ": " + kernel.err;
        if (c.fuse_mount[0] == '\0') return;
        const process_result fuse = shell(with(c.fuse_mount, image, point));
        if (fuse.code == 0) {
            ok = true;
            how = "FUSE";
            return;
        }
        why_not += "; nor does FUSE: " + fuse.err;
    }
    ~mounted() {
        if (ok && shell("timeout 20 umount " + point.string() +
                        " 2>/dev/null || timeout 20 fusermount -u " + point.string())
                          .code != 0) {
            // A FUSE daemon that hangs must not hang the tests: detach the
            // mount and end the daemon.
            shell("umount -l " + point.string() + "; pkill -KILL -f 'fuse.* " + point.string() +
                  "'");
        }
        const std::string loop = (root / "image-loop").string();
        shell("[ ! -f " + loop + " ] || losetup -d $(cat " + loop + ")");
    }
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
};

TEST(FileSystems, EachGivesTheReferenceResultReplacedAndInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting loop images needs root";
    const file_system_case cases[] = {
        {"ext4", "mkfs.ext4 -q -F IMG", "mount -t ext4 -o loop IMG MNT", "", true},
        {"ext2", "mke2fs -q -F -t ext2 IMG", "mount -t ext2 -o loop IMG MNT", "", true},
        {"ext3", "mke2fs -q -F -t ext3 IMG", "mount -t ext3 -o loop IMG MNT", "", true},
        {"tmpfs", "", "mount -t tmpfs -o size=8m brenik-test MNT", "", true},
        {"FAT", "mkfs.vfat IMG >/dev/null", "mount -t vfat -o loop IMG MNT",
         "fusefat -o rw+ IMG MNT >/dev/null", false},
        {"exFAT", "mkfs.exfat IMG >/dev/null", "mount -t exfat -o loop IMG MNT",
         "L=$(losetup -f --show IMG) && echo $L >IMG-loop && mount.exfat-fuse $L MNT >/dev/null "
         "2>&1",
         false},
    };
    int mounted_count = 0;
    std::string not_mounted;
    for (const file_system_case& c : cases) {
        scratch_dir root;
        // HOME a plain file: no state directory, so the journal goes beside
        // the file, onto the file system under test.
        write_file(root / "not-a-directory", "");
        const mounted volume(root.path, c);
        if (!volume.ok) {
            // Where the machine allows no mount, the case says why.
            std::cout << "[ SKIPPED ] " << c.name << ": " << volume.why_not << "\n";
            not_mounted += std::string(not_mounted.empty() ? "" : "; ") + volume.why_not;
            continue;
        }
        ++mounted_count;
        // One run replacing the file, and where the file system has hard
        // links one rewriting it in place, its journal beside it.
        for (const bool in_place : {false, true}) {
            if (in_place && !c.hard_links) continue;
            std::cout << "[ ON      ] " << c.name << " through " << volume.how
                      << (in_place ? ", in place\n" : ", replaced\n");
            const std::string what = std::string(c.name) + " through " + volume.how +
                                     (in_place ? ", in place" : ", replaced");
            const fs::path dir = volume.point / (in_place ? "linked" : "plain");
            fs::create_directory(dir);
            write_file((dir / "provant.ini").string(), reference("input/provant.ini"));
            write_file((dir / "dosdose.dat").string(),
                       in_place ? padded_input() : reference("input/dosdose.dat"));
            if (in_place) fs::create_hard_link(dir / "dosdose.dat", volume.point / "second.dat");
            process_options options;
            options.environment = {{"XDG_STATE_HOME", ""}, {"HOME", root / "not-a-directory"}};
            const process_result run =
                run_process({BRENIK_EXE, "provant.ini", "8", "1"}, dir, options);
            EXPECT_EQ(run.code, BRENIK_DONE) << what << "\n" << run.err;
            EXPECT_EQ(run.out, reference("expected/stdout")) << what;
            EXPECT_EQ(run.err, reference("expected/stderr")) << what;
            EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{
                                         {"dosdose.dat", reference("expected/tree/dosdose.dat")},
                                         {"provant.ini", reference("input/provant.ini")},
                                     }))
                << what;
            if (in_place) {
                EXPECT_EQ(read_file(volume.point / "second.dat"),
                          reference("expected/tree/dosdose.dat"))
                    << what;
            }
        }
    }
    if (mounted_count == 0) GTEST_SKIP() << "no file system could be mounted: " << not_mounted;
}

}  // namespace
