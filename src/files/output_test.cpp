/*
 * Exercises the output writer against real files, links, sockets, FIFOs and devices in a scratch
 * directory. The tests check the returned outcome, then what is on the disk: contents, file kind,
 * permissions or the full list of names, which would show a temporary file left behind. Three of
 * them alter state of the whole process (the umask, the working directory, standard output), so
 * that state has to be put back before later tests run.
 */
#include "files/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fifo_reader.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order, while the tests compare the result with a
// fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteOutput, ReplacesARegularFileWholeAtTheEndOfItsLinks) {
    scratch_dir dir;
    write_file(dir / "page.html", "an old page that is longer than the new one");
    fs::create_symlink("page.html", dir / "link.html");
    fs::create_symlink("made.html", dir / "dangling.html");
    // The order matters: page.html is written first and then again through link.html, so it ends
    // up holding "new link.html". Likewise the text for dangling.html lands in made.html, which
    // did not exist before.
    for (const char* name : {"page.html", "link.html", "dangling.html", "new.html"}) {
        EXPECT_EQ(write_output(dir / name, std::string("new ") + name, {}).outcome,
                  output_outcome::written)
            << name;
    }
    EXPECT_EQ(read_file(dir / "page.html"), "new link.html");
    EXPECT_EQ(read_file(dir / "made.html"), "new dangling.html");
    EXPECT_EQ(read_file(dir / "new.html"), "new new.html");
    EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.html"));
    // Four writes leave five names, made.html being the link's new target; a temporary file left
    // over would be a sixth.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"dangling.html", "link.html",
                                                            "made.html", "new.html", "page.html"}));
}

TEST(WriteOutput, KeepsAnOldFilesPermissionsAndGivesANewOneTheUsualOnes) {
    scratch_dir dir;
    const std::string path = dir / "page.html";
    write_file(path, "an old page that is longer than the new one");
    // 0600 differs from what a new file gets under the mask set below, 0666 & ~022 = 0644, so a
    // replacement that lost the old mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const mode_t old_mask = umask(022);
    EXPECT_TRUE(write_document(path, "new"));
    EXPECT_TRUE(write_document(dir / "made.html", "made"));
    // The umask belongs to the whole process, so it is restored before the results are examined.
    // The writes above use EXPECT, not ASSERT, so a failure there cannot skip this line.
    umask(old_mask);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / "made.html").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"made.html", "page.html"}));
}

TEST(WriteOutput, RefusesTheKeptFilesUnderAnyName) {
    scratch_dir dir;
    const std::string registers = dir / "dosdose.dat";
    write_file(registers, "registers\n");
    write_file(dir / "provant.ini", "[Startup]\n");
    fs::create_symlink("dosdose.dat", dir / "link.dat");
    fs::create_hard_link(registers, dir / "hard.dat");
    // One kept path is relative and the other absolute, so the cases below cross both spellings.
    // The relative ones are looked up in the working directory, which therefore has to be the
    // scratch directory.
    const std::vector<kept_file> kept = {{"provant.ini", "the initialisation file"},
                                         {registers, "the register file"}};
    const current_dir inside(dir.path);
    struct refusal {
        std::string path;
        const char* what;
    };
    // The hard link is the case that comparing resolved paths would miss: it is no symbolic link,
    // and only its device and inode tie it to dosdose.dat.
    const refusal cases[] = {
        {"dosdose.dat", "the register file"},
        {"./dosdose.dat", "the register file"},
        {registers, "the register file"},
        {"link.dat", "the register file"},
        {"hard.dat", "the register file"},
        {"provant.ini", "the initialisation file"},
        {dir / "provant.ini", "the initialisation file"},
    };
    for (const refusal& c : cases) {
        const output_result result = write_output(c.path, "page", kept);
        EXPECT_EQ(result.outcome, output_outcome::refused) << c.path;
        EXPECT_EQ(result.reason, c.what) << c.path;
    }
    EXPECT_EQ(read_file(registers), "registers\n");
    EXPECT_EQ(read_file(dir / "provant.ini"), "[Startup]\n");
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"dosdose.dat", "hard.dat", "link.dat", "provant.ini"}));
}

TEST(WriteOutput, FailsForOtherKindsOfFileAndLeavesThem) {
    scratch_dir dir;
    fs::create_directory(dir / "taken");
    const std::string socket_path = dir / "socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the zero from the initialisation above still ends
    // the path.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the name that bind made, so the socket file stays for
    // the cases below.
    close(fd);
    struct failure {
        std::string path;
        const char* reason;
    };
    // The cases fail at different points: the directory and the socket by their kind, the missing
    // directory once the replacement tries to create a file in it, and the empty path before any
    // lookup.
    const failure cases[] = {
        {dir / "taken", "Is a directory"},
        {socket_path, "Not a regular file (a socket)"},
        {dir / "missing/page.html", "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const failure& c : cases) {
        const output_result result = write_output(c.path, "page", {});
        EXPECT_EQ(result.outcome, output_outcome::failed) << c.path;
        EXPECT_EQ(result.reason, c.reason) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_TRUE(fs::is_socket(socket_path));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"socket", "taken"}));
}

TEST(WriteOutput, StreamsIntoAFifoAndACharacterDevice) {
    scratch_dir dir;
    const std::string fifo = dir / "picture.svg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("picture.svg", dir / "link.svg");
    const std::string picture(100000, 'p');  // more than a pipe holds at once
    for (const char* name : {"picture.svg", "link.svg"}) {
        // Opening a FIFO for writing waits for a reader, so one is set up before each write. A
        // fresh one for each round lets its text be compared with a single picture.
        fifo_reader reader(fifo);
        EXPECT_EQ(write_output(dir / name, picture, {}).outcome, output_outcome::written);
        EXPECT_EQ(reader.received(), picture) << name;
        // A replacement by rename would have left a regular file under this name.
        EXPECT_TRUE(fs::is_fifo(fifo));
    }

    // A node like /dev/null of our own: the system's is never put at risk.
    const std::string device = dir / "null";
    // Making a device node usually takes privileges. The FIFO checks have already run by then, so
    // skipping loses only the device part.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    EXPECT_EQ(write_output(device, picture, {}).outcome, output_outcome::written);
    EXPECT_TRUE(fs::is_character_file(device));
}

TEST(WriteOutput, DashIsStandardOutput) {
    scratch_dir dir;
    const std::string captured = dir / "stdout";
    // Text still buffered would otherwise be flushed into the captured file after the switch and
    // spoil the comparison at the end.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    close(file);
    // Both results are only stored here and checked once standard output is back, since a failure
    // message printed now would go into the captured file.
    const output_result written = write_output("-", "the page\n", {});
    // Standard output is a kept file itself here: refused.
    const output_result refused =
        write_output("-", "again\n", std::vector<kept_file>{{captured, "the register file"}});
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(written.outcome, output_outcome::written);
    EXPECT_EQ(refused.outcome, output_outcome::refused);
    // The first text alone shows that the refused call wrote nothing.
    EXPECT_EQ(read_file(captured), "the page\n");
}

}  // namespace
