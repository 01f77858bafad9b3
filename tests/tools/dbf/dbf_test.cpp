#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/archive.h"
#include "dbf_extract.h"
#include "support/byte_corpus.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs dbf in a scratch folder that is also the current one.
class Dbf : public testing::Test {
protected:
    TempDir dir{true};

    ProgramResult dbf(const std::vector<std::string> &args) const { return run_program(program_path("dbf"), args, dir.path()); }

    void put(const std::string &name, const Bytes &content) const {
        const fs::path path = fs::path(dir.path()) / name;
        fs::create_directories(path.parent_path());
        write_file(path.string(), content);
    }

    Bytes get(const std::string &name) const { return read_file(dir.file(name)); }

    // An archive written by the library, for names and contents dbf would not make.
    void library_archive(const std::string &name, const std::vector<std::pair<std::string, Bytes>> &entries) const {
        Archive *a = archive_create(dir.file(name).c_str());
        ASSERT_NE(a, nullptr);
        for (const auto &[entry_name, content] : entries) {
            ArchiveEntry *e = archive_add(a, entry_name.c_str());
            ASSERT_NE(e, nullptr) << entry_name;
            Bytes copy = content;
            ASSERT_EQ(archive_write(e, copy.data(), static_cast<uint32_t>(copy.size())), 1);
        }
        ASSERT_EQ(archive_close(a), 1);
    }
};

TEST_F(Dbf, CreatesListsExtractsAndRemoves) {
    put("ship.lwo", Bytes{1, 2, 3});
    put("tex/wood.kim", text_bytes(5000, 1));
    put("tex/deep/empty.bin", {});
    ProgramResult r = dbf({"c", "pack.dbf", "ship.lwo", "./tex/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added ship.lwo\nadded tex/deep/empty.bin\nadded tex/wood.kim\n");
    EXPECT_EQ(r.err, "");

    // The listing shows the archive as the library reads it.
    Archive *a = archive_open(dir.file("pack.dbf").c_str());
    ASSERT_NE(a, nullptr);
    const uint32_t packed = archive_find(a, "tex/wood.kim")->stored_size;
    EXPECT_EQ(archive_find(a, "tex/wood.kim")->flags, ARCHIVE_COMPRESSED | ARCHIVE_SCRAMBLED);
    archive_close(a);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "    stored   unpacked  flags  name\n"
                  "         3          3  -s     ship.lwo\n"
                  "         0          0  -s     tex/deep/empty.bin\n"
                  "%10u       5000  cs     tex/wood.kim\n"
                  "%10u       5003         3 entries\n",
                  packed, packed + 3);
    r = dbf({"t", "pack.dbf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);

    r = dbf({"x", "pack.dbf", "-C", "out/here"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "extracted ship.lwo\nextracted tex/deep/empty.bin\nextracted tex/wood.kim\n");
    EXPECT_EQ(get("out/here/ship.lwo"), (Bytes{1, 2, 3}));
    EXPECT_EQ(get("out/here/tex/wood.kim"), text_bytes(5000, 1));
    EXPECT_TRUE(file_exists(dir.file("out/here/tex/deep/empty.bin")));

    // Names match without regard to case, '\' and '/' alike.
    r = dbf({"x", "pack.dbf", "-C", "one", "TEX\\WOOD.KIM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("one/tex/wood.kim"), text_bytes(5000, 1));
    EXPECT_FALSE(file_exists(dir.file("one/ship.lwo")));

    // Adding a file of an existing name replaces it; -0 -n store it as it is.
    put("ship.lwo", text_bytes(3000, 2));
    r = dbf({"-0", "c", "pack.dbf", "-n", "ship.lwo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "replaced ship.lwo\n");
    r = dbf({"d", "pack.dbf", "Tex/Wood.kim", "nothing.here"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "removed tex/wood.kim\n");
    EXPECT_EQ(r.err, "dbf: pack.dbf: no entry nothing.here\n");
    r = dbf({"t", "pack.dbf"});
    EXPECT_EQ(r.out,
              "    stored   unpacked  flags  name\n"
              "      3000       3000  --     ship.lwo\n"
              "         0          0  -s     tex/deep/empty.bin\n"
              "      3000       3000         2 entries\n");
    r = dbf({"x", "pack.dbf", "ship.lwo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("ship.lwo"), text_bytes(3000, 2));
}

TEST_F(Dbf, UsageErrors) {
    const ProgramResult help = dbf({"--help"});
    EXPECT_EQ(help.status, 0);
    const std::string usage = help.out;
    for (const char *line : {"usage: dbf c ARCHIVE FILE...", "dbf t ARCHIVE", "dbf x ARCHIVE [-C DIR] [NAME...]",
                             "dbf d ARCHIVE NAME...", "-0 ", "-n ", "-C DIR"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    struct Case {
        std::vector<std::string> args;
        std::string err;  // before the usage text
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"q", "a.dbf"}, "dbf: unknown command q\n"},
        {{"-z", "t", "a.dbf"}, "dbf: unknown option -z\n"},
        {{"t", "a.dbf", "--verbose"}, "dbf: unknown option --verbose\n"},
        {{"c"}, "dbf: no archive named\n"},
        {{"c", "a.dbf"}, "dbf: no files to add\n"},
        {{"d", "a.dbf"}, "dbf: no entries to remove\n"},
        {{"t", "a.dbf", "extra"}, "dbf: t takes only the archive\n"},
        {{"x", "a.dbf", "-C"}, "dbf: -C needs a folder\n"},
        {{"t", "a.dbf", "-C", "out"}, "dbf: -C goes with x only\n"},
    };
    for (const Case &c : cases) {
        const ProgramResult r = dbf(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err + usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(file_exists(dir.file("a.dbf")));
}

TEST_F(Dbf, HelpAndVersionComeFirst) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"q", "--help", "-z"}}) {
        const ProgramResult r = dbf(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: dbf c ARCHIVE FILE...", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const ProgramResult r = dbf({"t", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dbf (Kestrin tool chain) 1.0.0\n");
    EXPECT_EQ(r.err, "");
}

// Outputs that cannot be written are named with the system's reason, end the
// run with status 2 and leave what was there as it was, with nothing beside it.
TEST_F(Dbf, FailedOutputsAreNamedAndLeaveNothing) {
    put("f.txt", {1, 2, 3});
    ASSERT_EQ(dbf({"c", "pack.dbf", "f.txt"}).status, 0);
    put("out/f.txt", {9});
    put("plain", {7});
    fs::create_directories(dir.file("folder.dbf"));
    fs::create_directories(dir.file("locked"));
    chmod(dir.path().c_str(), 0777);
    chmod(dir.file("locked").c_str(), 0555);
    chmod(dir.file("out").c_str(), 0555);
    struct Case {
        std::string command;  // run by /bin/sh as an unprivileged user, with $0 the program
        std::string err;
    };
    const std::vector<Case> cases = {
        {"c missing/a.dbf f.txt", "dbf: missing/a.dbf: No such file or directory\n"},
        {"c folder.dbf f.txt", "dbf: folder.dbf: Is a directory\n"},
        {"c locked/a.dbf f.txt", "dbf: locked/a.dbf: Permission denied\n"},
        {"c /dev/null f.txt", "dbf: /dev/null: [ARCHIVE] Not an archive, or a damaged one\n"},
        {"x pack.dbf -C plain", "dbf: plain: Not a directory\n"},
        {"x pack.dbf -C out", "dbf: out/f.txt: Permission denied\n"},
    };
    const std::string drop = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const Case &c : cases) {
        const ProgramResult r = run_program("/bin/sh", {"-c", drop + "\"$0\" " + c.command, program_path("dbf")}, dir.path());
        EXPECT_EQ(r.status, 2) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
    chmod(dir.file("out").c_str(), 0755);
    EXPECT_EQ(get("out/f.txt"), Bytes{9});
    EXPECT_EQ(get("plain"), Bytes{7});
    EXPECT_TRUE(fs::is_empty(dir.file("locked")));
    EXPECT_TRUE(fs::is_empty(dir.file("folder.dbf")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 6) << "f.txt pack.dbf out plain folder.dbf locked";

    // A failed write over an existing file (files may not grow past 64 KiB)
    // keeps the old file.
    put("big.bin", random_bytes(300000, 7));
    ASSERT_EQ(dbf({"-0", "c", "big.dbf", "big.bin"}).status, 0);
    put("kept/big.bin", {5});
    const ProgramResult r = run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" x big.dbf -C kept",
                                                    program_path("dbf")},
                                        dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dbf: kept/big.bin: File too large\n");
    EXPECT_EQ(get("kept/big.bin"), Bytes{5});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("kept")), {}), 1);
}

TEST(DbfEntryPath, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char *name;
        std::vector<std::string> parts;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"ship.lwo", {"ship.lwo"}},
        {"obj\\ship.lwo", {"obj", "ship.lwo"}},
        {"a//./b/", {"a", "b"}},
        {"a..b/..c", {"a..b", "..c"}},
        {"ab:c", {"ab:c"}},
        {"../evil", {}},
        {"a/../../evil", {}},
        {"a\\..\\evil", {}},
        {"/etc/passwd", {}},
        {"\\windows\\win.ini", {}},
        {"C:\\autoexec.bat", {}},
        {"c:evil", {}},
        {"./", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> parts{"stale"};
        EXPECT_EQ(dbf_entry_path(c.name, parts), !c.parts.empty()) << c.name;
        if (!c.parts.empty()) {
            EXPECT_EQ(parts, c.parts) << c.name;
        }
    }
}

// What dbf c adds, dbf x extracts: names extraction would refuse are refused
// when adding, with a message, and the other files still go in, in the form
// extraction gives them.
TEST_F(Dbf, AddsOnlyWhatItCanExtract) {
    struct Case {
        std::string file;   // a file of this name is made and added
        std::string entry;  // the entry it becomes; empty: refused
    };
    const std::vector<Case> cases = {
        {"x\\..\\y", ""},
        {"C:f", ""},
        {"a\\.\\b", "a/b"},
        {"ok.txt", "ok.txt"},
        {"ab:c", "ab:c"},
    };
    std::vector<std::string> args{"c", "pack.dbf"};
    for (const Case &c : cases) {
        put(c.file, {static_cast<uint8_t>(c.file.size())});
        args.push_back(c.file);
    }
    args.push_back("sub/../ok.txt");
    ProgramResult r = dbf(args);
    EXPECT_EQ(r.status, 2);
    for (const Case &c : cases) {
        const std::string refused = "dbf: " + c.file + ": its entry name could not be extracted safely; not added\n";
        EXPECT_EQ(r.err.find(refused) != std::string::npos, c.entry.empty()) << c.file << "\n" << r.err;
        EXPECT_EQ(r.out.find("added " + c.entry + "\n") != std::string::npos, !c.entry.empty()) << c.file;
    }
    EXPECT_NE(r.err.find("dbf: sub/../ok.txt: its entry name"), std::string::npos) << r.err;
    r = dbf({"x", "pack.dbf", "-C", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Case &c : cases)
        if (!c.entry.empty()) {
            EXPECT_EQ(get("out/" + c.entry), Bytes{static_cast<uint8_t>(c.file.size())}) << c.entry;
        }
}

// Whatever an archive holds, extraction writes nothing outside its folder: bad
// names are refused with a message and the other entries still come out; a
// link inside the folder does not lead a write elsewhere.
TEST_F(Dbf, ExtractionNeverWritesOutsideItsFolder) {
    library_archive("evil.dbf", {{"../escaped", {1}},
                                 {"in/../../escaped", {2}},
                                 {"/tmp/escaped", {3}},
                                 {"C:\\escaped", {4}},
                                 {"ok\\fine.txt", {5}},
                                 {"link/escaped", {6}},
                                 {"hard", {7}}});
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/link"));
    put("outside-file", {9});
    fs::create_hard_link(dir.file("outside-file"), dir.file("out/hard"));

    const ProgramResult r = dbf({"x", "evil.dbf", "-C", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "extracted ok\\fine.txt\nextracted hard\n");
    for (const char *name : {"../escaped", "in/../../escaped", "/tmp/escaped", "C:\\escaped"})
        EXPECT_NE(r.err.find(std::string("dbf: evil.dbf: refused entry ") + name + ": its name leads outside the folder\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("dbf: out/link/escaped: "), std::string::npos) << r.err;
    EXPECT_EQ(get("out/ok/fine.txt"), Bytes{5});
    EXPECT_EQ(get("out/hard"), Bytes{7});
    EXPECT_EQ(get("outside-file"), Bytes{9}) << "the hard link was replaced, not written through";
    EXPECT_FALSE(file_exists(dir.file("escaped")));
    EXPECT_FALSE(file_exists("/tmp/escaped"));
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

// Names come from the archive: control characters in them reach the terminal
// only as escapes.
TEST_F(Dbf, ControlCharactersInNamesAreShownEscaped) {
    library_archive("odd.dbf", {{"red\x1b[31m\nname", {1}}});
    ProgramResult r = dbf({"t", "odd.dbf"});
    EXPECT_NE(r.out.find("  red\\033[31m\\012name\n"), std::string::npos) << r.out;
    r = dbf({"x", "odd.dbf", "-C", "out"});
    EXPECT_EQ(r.out, "extracted red\\033[31m\\012name\n");
    EXPECT_EQ(get("out/red\x1b[31m\nname"), Bytes{1}) << "the file has the entry's own name";
}

TEST_F(Dbf, DamagedArchivesAreReportedAndLeftAlone) {
    put("f.txt", {1});
    put("garbage.dbf", text_bytes(100, 3));
    const Bytes garbage = get("garbage.dbf");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"t", "garbage.dbf"},
                                                   {"x", "garbage.dbf"},
                                                   {"c", "garbage.dbf", "f.txt"},
                                                   {"d", "garbage.dbf", "f.txt"}}) {
        const ProgramResult r = dbf(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, "dbf: garbage.dbf: [ARCHIVE] Not an archive, or a damaged one\n");
    }
    EXPECT_EQ(get("garbage.dbf"), garbage) << "never overwritten";
    ProgramResult r = dbf({"t", "missing.dbf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dbf: missing.dbf: No such file or directory\n");
    fs::create_directory(dir.file("folder.dbf"));
    r = dbf({"x", "folder.dbf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dbf: folder.dbf: Is a directory\n");

    // An archive whose directory holds but one entry's data is broken: the
    // others still come out.
    library_archive("hurt.dbf", {{"good", text_bytes(4000, 4)}, {"bad", text_bytes(4000, 5)}});
    Bytes hurt = get("hurt.dbf");
    Archive *a = archive_open(dir.file("hurt.dbf").c_str());
    ASSERT_NE(a, nullptr);
    const ArchiveEntry *bad = archive_find(a, "bad");
    for (uint32_t i = 0; i < bad->stored_size; i += 7) hurt[static_cast<size_t>(bad->offset) + i] ^= 0x55;
    archive_close(a);
    write_file(dir.file("hurt.dbf"), hurt);
    r = dbf({"x", "hurt.dbf", "-C", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "extracted good\n");
    EXPECT_EQ(r.err, "dbf: hurt.dbf: entry bad is damaged\n");
    EXPECT_EQ(get("out/good"), text_bytes(4000, 4));
    EXPECT_FALSE(file_exists(dir.file("out/bad")));
}

// A file that cannot be read is reported and the rest still added; a change
// that cannot be written leaves the old archive whole, and no work file.
TEST_F(Dbf, FailedChangesLeaveTheOldArchive) {
    put("a.txt", text_bytes(20000, 6));
    ASSERT_EQ(dbf({"c", "pack.dbf", "a.txt", "missing.txt"}).status, 2);
    const Bytes before = get("pack.dbf");
    put("big.bin", random_bytes(300000, 7));  // stored plain: it does not compress
    // Files may not grow past 64 KiB: the work file cannot take the new entry.
    const ProgramResult r = run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" c pack.dbf big.bin",
                                                    program_path("dbf")},
                                        dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dbf: pack.dbf: cannot store big.bin: File too large; the archive is left as it was\n");
    EXPECT_EQ(get("pack.dbf"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3) << "a.txt, big.bin and pack.dbf only";
}

// An archive named through a link in another folder is changed where the link
// leads: the link stays, and the work file went beside the archive itself.
TEST_F(Dbf, ChangesAnArchiveThroughALink) {
    put("a.txt", text_bytes(3000, 8));
    put("real/keep", {});
    fs::create_directory(dir.file("links"));
    fs::create_symlink("../real/pack.dbf", dir.file("links/pack.dbf"));  // dangling until the archive is made
    ASSERT_EQ(dbf({"c", "links/pack.dbf", "a.txt"}).status, 0);
    put("b.txt", {4, 5});
    ASSERT_EQ(dbf({"c", "links/pack.dbf", "b.txt"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("links/pack.dbf")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("links")), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("real")), {}), 2) << "keep and pack.dbf only";
    const ProgramResult r = dbf({"t", "real/pack.dbf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("a.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b.txt"), std::string::npos) << r.out;
}

// Root may write a 0444 file, so the program runs as an unprivileged user.
TEST_F(Dbf, ReadOnlyArchiveIsReadButNotChanged) {
    put("f.txt", {1, 2});
    ASSERT_EQ(dbf({"c", "ro.dbf", "f.txt"}).status, 0);
    const Bytes before = get("ro.dbf");
    chmod(dir.path().c_str(), 0777);
    chmod(dir.file("ro.dbf").c_str(), 0444);
    const auto as_user = [&](const std::string &args) {
        const std::string drop = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        return run_program("/bin/sh", {"-c", drop + "\"$0\" " + args, program_path("dbf")}, dir.path());
    };
    ProgramResult r = as_user("c ro.dbf f.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dbf: ro.dbf: the archive is read-only\n");
    r = as_user("d ro.dbf f.txt");
    EXPECT_EQ(r.status, 2);
    r = as_user("t ro.dbf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("f.txt"), std::string::npos);
    EXPECT_EQ(get("ro.dbf"), before);
}

// The converters read an archive made by dbf through a path.
TEST_F(Dbf, ConvertersReadItsArchivesThroughPaths) {
    put("objects/ship.lwo", LwobWriter()
                                .points({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}})
                                .surface_names({"Hull"})
                                .polygons({{{0, 1, 2}, 1}, {{0, 2, 3}, 1}})
                                .surface(LwobSurface("Hull").colr(200, 200, 200))
                                .bytes());
    const std::string lwo2kob = program_path("lwo2kob");
    ASSERT_TRUE(file_exists(lwo2kob)) << "lwo2kob is built with the tool chain";
    ASSERT_EQ(run_program(lwo2kob, {"objects/ship.lwo", "plain.kob"}, dir.path()).status, 0);
    ASSERT_EQ(dbf({"c", "data.dbf", "objects"}).status, 0);
    fs::remove_all(dir.file("objects"));
    for (const char *path : {"data/objects/ship.lwo", "data\\OBJECTS\\Ship.lwo"}) {
        const ProgramResult r = run_program(lwo2kob, {path, "packed.kob"}, dir.path());
        EXPECT_EQ(r.status, 0) << path << r.out;
        EXPECT_EQ(get("packed.kob"), get("plain.kob")) << path;
    }
}

pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Many dbf c at once on one archive (missing at first): every file lands, as
// each run reads the archive only once it holds the change lock. Meanwhile a
// reader that finds the archive always finds a whole one.
TEST_F(Dbf, ConcurrentAddsAllLand) {
    constexpr int RUNS = 40;
    for (int i = 0; i < RUNS; ++i) put("f" + std::to_string(i), text_bytes(3000 + i, i));
    std::vector<pid_t> pids;
    for (int i = 0; i < RUNS; ++i) pids.push_back(start(program_path("dbf"), {"c", "a.dbf", "f" + std::to_string(i)}, dir.path()));
    int opened = 0, refused = 0;
    const std::string path = dir.file("a.dbf");
    for (size_t done = 0; done < pids.size();) {
        if (file_exists(path)) {
            Archive *a = archive_open(path.c_str());
            (a != nullptr ? opened : refused) += 1;
            archive_close(a);
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            ++done;
        }
    }
    EXPECT_EQ(refused, 0) << "a reader saw a half-written archive";
    Archive *a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->entry_count, RUNS);
    for (int i = 0; i < RUNS; ++i) {
        ArchiveEntry *e = archive_find(a, ("f" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr) << i;
        Bytes content(e->unpacked_size);
        EXPECT_EQ(archive_read(e, content.data(), content.size()), 1);
        EXPECT_EQ(content, text_bytes(3000 + i, i));
    }
    archive_close(a);
    std::printf("the reader opened the archive %d times while the runs went on\n", opened);
}

// dbf c adding to an existing archive, killed at a dozen moments spread over
// its run: the archive is each time the old one or the new one, whole. A run
// stopped by SIGTERM or SIGINT (rather than SIGKILL, which nothing can catch)
// leaves no work file either.
TEST_F(Dbf, KilledWhileAddingLeavesTheOldOrTheNewArchive) {
    put("old.txt", text_bytes(50000, 8));
    ASSERT_EQ(dbf({"c", "pack.dbf", "old.txt"}).status, 0);
    const Bytes old_archive = get("pack.dbf");
    for (int i = 0; i < 4; ++i) put("new/part" + std::to_string(i) + ".txt", text_bytes(120000, 10 + i));

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(dbf({"c", "pack.dbf", "new"}).status, 0);
    const auto run_time = std::chrono::steady_clock::now() - begin;
    const Bytes new_archive = get("pack.dbf");
    ASSERT_NE(new_archive, old_archive);

    int old_seen = 0, new_seen = 0;
    const int signals[] = {SIGKILL, SIGTERM, SIGINT};
    for (int k = 0; k < 12; ++k) {
        write_file(dir.file("pack.dbf"), old_archive);
        const pid_t pid = start(program_path("dbf"), {"c", "pack.dbf", "new"}, dir.path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(run_time * (2 * k + 1) / 24);
        const int signal = signals[k % 3];
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        const Bytes now = get("pack.dbf");
        EXPECT_TRUE(now == old_archive || now == new_archive) << "killed at moment " << k;
        (now == old_archive ? old_seen : new_seen) += 1;
        for (const auto &e : fs::directory_iterator(dir.path())) {
            // The work file is the archive's whole-file output: ".~pack.dbf-XXXXXX".
            if (e.path().filename().string().rfind(".~pack.dbf-", 0) != 0) continue;
            EXPECT_EQ(signal, SIGKILL) << "work file left after signal " << signal << " at moment " << k;
            fs::remove(e.path());
        }
    }
    std::printf("old archive after %d kills, new after %d\n", old_seen, new_seen);
}

}  // namespace
