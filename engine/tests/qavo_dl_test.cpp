// The headless driver qavo_dl.exe: its output, final line and exit codes, a download with
// parallel peers, a stop and resume, a failure, memory mode and bad usage.
#include "harness.h"

using namespace harness;

namespace {

// The field code keeps its start value if the program could not be started, so such a run matches
// none of the expected codes 0, 1 and 2.
struct DlRun {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::string last;     // the final line
};

// Runs the program from the folder of the test itself and collects stdout and stderr through one
// pipe, so a test can search both in one text.
DlRun qavoDl(const std::wstring &args)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring dir(exe);
    dir.resize(dir.rfind(L'\\') + 1);
    std::wstring cmd = L"\"" + dir + L"qavo_dl.exe\" " + args;
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE rd, wr;
    DlRun r;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return r;
    // The child inherits handles, but it should not hold the read end.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = wr;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    BOOL ok = CreateProcessW(NULL, &cmd[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
    // This copy of the write end must go, or ReadFile would wait for ever after the child has
    // exited: a pipe ends when its last write handle closes.
    CloseHandle(wr);
    if (!ok) {
        CloseHandle(rd);
        return r;
    }
    char buf[65536];
    DWORD got;
    while (ReadFile(rd, buf, sizeof buf, &got, NULL) && got) r.out.append(buf, got);
    CloseHandle(rd);
    // The wait comes after the reading, because a child facing a full pipe would block and not
    // exit.
    WaitForSingleObject(pi.hProcess, 120000);
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Cuts out the last line without its line end. In the text a, LF, b, CR, LF the last other
    // character is at 2 and the line feed before it at 1, so the line starts at 2 with length 2 -
    // 2 + 1 = 1.
    size_t end = r.out.find_last_not_of("\r\n");
    if (end != std::string::npos) {
        size_t start = r.out.rfind('\n', end);
        r.last = r.out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    return r;
}

struct QavoDl : ::testing::Test {
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(env("QAVO_HTTP").empty()) << "server kit not running"; }
};

TEST_F(QavoDl, DownloadsWithParallelPeers)
{
    const std::string data = pattern(2 << 20, 21), path = fixture("cli.bin", data);
    std::wstring dir = freshFolder(L"dl-cli");
    DlRun r = qavoDl(L"--peers 3 " + widen(env("QAVO_HTTP") + path + "?rate=300k") + L" \"" + dir + L"\"");
    EXPECT_EQ(0u, r.code) << r.out;
    std::string target = narrow(dir) + "cli.bin";
    std::string got;
    ASSERT_TRUE(readFile(widen(target), got));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(0u, r.last.find("state=-2 hr=0x0 bytes=")) << r.last;
    // The path must end the line: the text before it, " path=", has 6 characters, so it starts at
    // the line's size less the target's length less 6.
    EXPECT_EQ(r.last.size() - target.size() - 6, r.last.find(" path=" + target)) << r.last;
    EXPECT_NE(std::string::npos, r.out.find("msg UM_LOADSIZE size=" + std::to_string(data.size()) + "\n"));
    EXPECT_NE(std::string::npos, r.out.find("msg UM_LOADPATH path=" + target + "\n"));
    EXPECT_NE(std::string::npos, r.out.find("msg UM_LOADSTATE state=2\n"));
    EXPECT_NE(std::string::npos, r.out.find("Пир 1: Создан\n")) << "log lines are printed";
    EXPECT_NE(std::string::npos, r.out.find("> GET " + path)) << "with libcurl's trace";
}

TEST_F(QavoDl, StopsAndResumes)
{
    const std::string data = pattern(900000, 22), path = fixture("cli-resume.bin", data);
    std::wstring dir = freshFolder(L"dl-cli");
    DlRun r = qavoDl(L"--stop-after 1 --restart " + widen(env("QAVO_HTTP") + path + "?rate=200k") + L" \"" + dir + L"\"");
    EXPECT_EQ(0u, r.code) << r.out;
    std::string got;
    ASSERT_TRUE(readFile(dir + L"cli-resume.bin", got));
    EXPECT_TRUE(got == data);
    // The later searches start at these positions, so that a Range header from the first run does
    // not pass for the resume.
    size_t stop = r.out.find("msg stop\n"), restart = r.out.find("msg restart\n");
    ASSERT_NE(std::string::npos, stop);
    ASSERT_NE(std::string::npos, restart);
    EXPECT_NE(std::string::npos, r.out.find("Оcтановлена пользователем \n", stop));
    EXPECT_NE(std::string::npos, r.out.find("msg UM_LOADSTATE state=0\n", stop));
    EXPECT_NE(std::string::npos, r.out.find("Range: bytes=", restart)) << "the restart resumes";
    EXPECT_EQ(0u, r.last.find("state=-2 hr=0x0 ")) << r.last;
}

TEST_F(QavoDl, FailureAndMemoryMode)
{
    std::wstring dir = freshFolder(L"dl-cli");
    DlRun r = qavoDl(widen(env("QAVO_HTTP") + "/engine/not-there.bin") + L" \"" + dir + L"\"");
    EXPECT_EQ(1u, r.code);
    // The value 0x194 is 404, the HTTP status. A failed download exits with 1 and still prints the
    // final line.
    EXPECT_EQ("state=0 hr=0x194 bytes=0 path=" + narrow(dir) + "not-there.bin", r.last);

    r = qavoDl(L"--memory --agent Probe/2 " + widen(env("QAVO_HTTP") + "/echoagent") + L" \"" + dir + L"page.txt\"");
    EXPECT_EQ(0u, r.code) << r.out;
    std::string got;
    ASSERT_TRUE(readFile(dir + L"page.txt", got)) << "the page is saved for a full target path";
    EXPECT_EQ("agent=[Probe/2]\n", got);
}

TEST_F(QavoDl, BadUsage)
{
    // No arguments, no target, a peer count of 9, an unknown option and an extra argument all give
    // 2, which sets bad usage apart from a failed download.
    for (const wchar_t *args : {L"", L"http://h/x", L"--peers 9 http://h/x C:\\x\\", L"--frobnicate http://h/x C:\\x\\",
                                L"http://h/x C:\\x\\ extra"})
        EXPECT_EQ(2u, qavoDl(args).code) << narrow(args);
}

}  // namespace
