// Every program that writes files meets the same bad outputs: a missing folder, a read-only
// folder, a folder's name, a full file system and a device that fails every
// write. Each must end with status 2 and "[!] Unable to write FILE: reason",
// leave an old file as it was and nothing beside it but the files the program
// writes there (a scene's meshes), and never remove or replace the device. An
// output named through a symbolic link is written through it. A program joins
// by adding its row to kPrograms.
//
// Also here: the command-line habits every program shares (--help,
// --version, an unknown option named on standard error).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

// The inputs the programs read, in a folder everyone may read.
struct Inputs {
    std::string lwo, lws, tds, ksn, kim, obj, gltf;
};

// How a program is made to write the file `output` inside `folder`.
struct ProgramRow {
    const char *program;
    const char *output;  // the file's name in the folder under test
    std::vector<std::string> (*args)(const Inputs &in, const std::string &folder);
    bool errors_on_stderr;  // where the program writes its "[!]" lines
    // The line that names the file and the reason. 2kim keeps its own fixed
    // "[Error]" text on standard output and adds this one on standard error;
    // kim2png words its diagnostics as the other archive and picture tools do.
    const char *line = "[!] Unable to write %s: %s\n";
    // What the program writes beside the output on its own (a scene's meshes,
    // written before the scene file fails on a device).
    std::set<std::string> beside = {};
};

constexpr const char *kUnable = "[!] Unable to write %s: %s\n";

const ProgramRow kPrograms[] = {
    {"lwo2kob", "out.kob", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.lwo, folder + "/out.kob"};
     }, false},
    {"lws2ksn", "out.ksn", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.lws, folder + "/out.ksn"};
     }, false},
    {"3ds2kob", "out.ksn", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.tds, folder + "/out.ksn"};
     }, false, kUnable, {"obj0.kob"}},
    {"obj2kob", "out.kob", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.obj, folder + "/out.kob"};
     }, false},
    {"gltf2ksn", "out.ksn", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.gltf, folder + "/out.ksn"};
     }, false},
    {"ksn2gltf", "out.glb", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.ksn, folder + "/out.glb"};
     }, false},
    {"drvtest", "cube.png", [](const Inputs &, const std::string &folder) {
         return std::vector<std::string>{"--headless", "--frames", "2", "--png", folder + "/cube.png"};
     }, false},
    {"ksnview", "f0.png", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{"--headless", "--frames", "0:0", "--png", folder + "/f%d.png", in.ksn};
     }, true},
    {"ksnview", "scene.gif", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{"--headless", "--frames", "0:2", "--gif", folder + "/scene.gif", in.ksn};
     }, true},
    {"2kim", "out.kim", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{"-16", in.kim, folder + "/out.kim"};
     }, true, "2kim: Unable to write %s: %s\n"},
    {"kim2png", "out.png", [](const Inputs &in, const std::string &folder) {
         return std::vector<std::string>{in.kim, folder + "/out.png"};
     }, true, "kim2png: %s: cannot be written: %s\n"},
};

std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// A small tmpfs mounted for the test and filled to the last block, so that
// any write into it fails as on a full disk; unmounted when the object goes.
// Needs the right to mount (root in most test machines).
class FullFileSystem {
public:
    explicit FullFileSystem(const std::string &at) : at_(at) {
        fs::create_directory(at_);
        mounted_ = mount("kestrin-full", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullFileSystem() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;
    bool mounted() const { return mounted_; }
    // Fills what is left after the files made so far.
    void fill() const {
        std::ofstream filler(at_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) filler.flush();
    }

private:
    std::string at_;
    bool mounted_ = false;
};

struct FailureCase {
    const char *what;
    const char *folder;  // below the case's scratch folder
    int error;           // the reason the message must give
};

// The outcome one program must show for one case.
void expect_failure(const ProgramResult &r, const ProgramRow &p, const std::string &target, int error) {
    char line[1024];
    std::snprintf(line, sizeof line, p.line, target.c_str(), std::strerror(error));
    const std::string &errors = p.errors_on_stderr ? r.err : r.out;
    EXPECT_EQ(r.status, 2) << target << "\n" << r.out << r.err;
    EXPECT_NE(errors.find(line), std::string::npos) << "expected " << line << "in:\n" << errors;
}

class OutputFailures : public testing::Test {
protected:
    void SetUp() override {
        // Everyone may enter the scratch folders: some cases run as nobody.
        chmod(dir.path().c_str(), 0755);
        fs::create_directory(inputs_dir());
        in.lwo = inputs_dir() + "/tri.lwo";
        write_file(in.lwo, LwobWriter()
                               .points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
                               .surface_names({"Red"})
                               .polygons({{{0, 1, 2}, 1}})
                               .bytes());
        in.lws = inputs_dir() + "/empty.lws";
        write_text(in.lws, "LWSC\n1\n");
        in.tds = std::string(KESTRIN_TEST_DATA) + "/regress/3ds/valid_box_camera.3ds";
        in.ksn = inputs_dir() + "/empty.ksn";
        write_text(in.ksn, "__KSN__\nFPS 25\n");
        in.kim = std::string(KESTRIN_TEST_DATA) + "/regress/kim/valid-palette-16-24.kim";
        in.obj = std::string(KESTRIN_TEST_DATA) + "/regress/obj/valid-quad-line-dot.obj";
        // A scene of one node without a mesh: the scene file alone is written.
        in.gltf = std::string(KESTRIN_TEST_DATA) + "/regress/gltf/valid_no_mesh.gltf";
        // The folder the programs run in.
        fs::create_directory(work());
        chmod(work().c_str(), 0777);
    }
    std::string inputs_dir() const { return dir.file("inputs"); }
    std::string work() const { return dir.file("work"); }
    ProgramResult run(const ProgramRow &p, const std::string &folder, bool as_nobody = false) {
        return run_program(program_path(p.program), p.args(in, folder), work(), [as_nobody] {
            return !as_nobody || (setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0);
        });
    }

    TempDir dir;
    Inputs in;
};

TEST_F(OutputFailures, EveryProgramReportsAndKeepsWhatWasThere) {
    const bool root = geteuid() == 0;
    for (const ProgramRow &p : kPrograms) {
        SCOPED_TRACE(std::string(p.program) + " writing " + p.output);
        TempDir scratch;
        chmod(scratch.path().c_str(), 0755);
        const std::string base = scratch.path();

        // A folder that is not there: nothing is made.
        expect_failure(run(p, base + "/missing"), p, base + "/missing/" + p.output, ENOENT);
        EXPECT_FALSE(fs::exists(base + "/missing"));

        // A read-only folder holding an old output (root writes anywhere, so
        // the program then runs as nobody): the old file stays.
        const std::string locked = base + "/locked";
        fs::create_directory(locked);
        write_text(locked + "/" + p.output, "old");
        chmod(locked.c_str(), 0555);
        expect_failure(run(p, locked, root), p, locked + "/" + p.output, EACCES);
        EXPECT_EQ(read_text(locked + "/" + p.output), "old");
        EXPECT_EQ(names_in(locked), std::set<std::string>{p.output});
        chmod(locked.c_str(), 0755);

        // The output's name is a folder's: the folder stays as it was.
        const std::string named = base + "/named";
        fs::create_directories(named + "/" + p.output);
        expect_failure(run(p, named), p, named + "/" + p.output, EISDIR);
        EXPECT_TRUE(fs::is_directory(named + "/" + p.output));
        EXPECT_TRUE(fs::is_empty(named + "/" + p.output));

        // A device that fails every write, reached through a link: it is
        // written in place and stays the device.
        if (is_character_device("/dev/full")) {
            const std::string device = base + "/device";
            fs::create_directory(device);
            fs::create_symlink("/dev/full", device + "/" + p.output);
            expect_failure(run(p, device), p, device + "/" + p.output, ENOSPC);
            std::set<std::string> expected = p.beside;
            expected.insert(p.output);
            EXPECT_EQ(names_in(device), expected);
            EXPECT_TRUE(fs::is_symlink(device + "/" + p.output));
            EXPECT_TRUE(is_character_device("/dev/full"));
        }
        EXPECT_EQ(names_in(work()), std::set<std::string>{}) << "the folder the program runs in stays empty";

        // A full file system under an old output: the old file stays whole
        // and no temporary is left.
        FullFileSystem full(base + "/fs");
        if (!full.mounted()) {
            std::printf("(no full file system case for %s: tmpfs cannot be mounted here)\n", p.program);
            continue;
        }
        const std::string folder = base + "/fs/out";
        fs::create_directory(folder);
        write_text(folder + "/" + p.output, "old");
        full.fill();
        expect_failure(run(p, folder), p, folder + "/" + p.output, ENOSPC);
        EXPECT_EQ(read_text(folder + "/" + p.output), "old");
        EXPECT_EQ(names_in(folder), std::set<std::string>{p.output});
    }
}

// An output named through a symbolic link is written through it, whether the
// link's target exists or not yet: the target takes the new content, the link
// stays a link, and nothing is left beside either but a scene's meshes, which
// go beside the name given, where a reader of the scene by that name finds them.
TEST_F(OutputFailures, EveryProgramWritesThroughLinks) {
    for (const ProgramRow &p : kPrograms) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(p.program) + " writing " + p.output + (dangling ? " (dangling link)" : ""));
            TempDir scratch;
            const std::string real = scratch.file("real"), links = scratch.file("links");
            fs::create_directory(real);
            fs::create_directory(links);
            const std::string target = real + "/" + p.output, link = links + "/" + p.output;
            if (!dangling) write_text(target, "old");
            fs::create_symlink("../real/" + std::string(p.output), link);
            const ProgramResult r = run(p, links);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            const std::string written = read_text(target);
            EXPECT_TRUE(!written.empty() && written != "old");
            EXPECT_EQ(names_in(real), std::set<std::string>{p.output});
            std::set<std::string> beside_link = p.beside;
            beside_link.insert(p.output);
            EXPECT_EQ(names_in(links), beside_link);
        }
    }
}

// --help prints the usage text on standard output with status 0, --version
// the program's name and the tool chain's version, both before the program's
// own argument rules; an unknown option is named on standard error before
// the same usage text, with status 1.
TEST_F(OutputFailures, CommonOptions) {
    std::set<std::string> seen;
    for (const ProgramRow &p : kPrograms) {
        if (!seen.insert(p.program).second) continue;
        SCOPED_TRACE(p.program);
        const std::string path = program_path(p.program);

        const ProgramResult help = run_program(path, {"--help"}, work());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_FALSE(help.out.empty());

        const ProgramResult version = run_program(path, {"--version"}, work());
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(p.program) + " (Kestrin tool chain) " + command_line_version() + "\n");
        EXPECT_EQ(version.err, "");

        // The usage rules come after: --help wins over a bad option and a
        // missing file alike.
        const ProgramResult late = run_program(path, {"--no-such-option", "--help"}, work());
        EXPECT_EQ(late.status, 0);
        EXPECT_EQ(late.out, help.out);

        const ProgramResult unknown = run_program(path, {"--no-such-option", in.lwo, "x"}, work());
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err.rfind(std::string(p.program) + ": unknown option ", 0), 0u) << unknown.err;
        EXPECT_NE(unknown.err.find("--no-such-option"), std::string::npos) << unknown.err;
        EXPECT_NE((unknown.out + unknown.err).find(help.out), std::string::npos) << unknown.out << unknown.err;
        EXPECT_EQ(names_in(work()), std::set<std::string>{}) << "a usage error writes nothing";
    }
}

}  // namespace
