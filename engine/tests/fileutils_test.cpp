// The file utilities on real files in a temporary folder: sizes, whole-file reading and
// writing, copy and move with folder creation, tree collection and deletion with their
// progress messages (links out of the tree and whole drives made by the host-side fixture),
// the file search's flags and callback answers, and the block copy.
#include "harness.h"
#include "QavoFileUtils.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using harness::exists;
using harness::narrow;
using harness::pattern;

bool put(const std::wstring &path, const std::string &data)
{
    return harness::writeFile(path, data);
}

// A file's bytes, or "<missing>".
std::string get(const std::wstring &path)
{
    // The marker keeps a missing file apart from an empty one, which gives "", so one string
    // comparison in a table checks both existence and content.
    std::string data;
    return harness::readFile(path, data) ? data : "<missing>";
}

// Removes a folder and everything in it, links included, never following one.
void removeAll(const std::wstring &dir)
{
    // When the folder is missing the search gives no handle and only RemoveDirectoryW runs and
    // fails quietly, so callers may clear folders that were not made yet.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName, p = dir + L"\\" + n;
            if (n == L"." || n == L"..") continue;
            // DeleteFileW refuses a read-only file, and several tests set that attribute, so it is
            // cleared first.
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Only real folders are entered. A folder that is a reparse point takes the other
            // branch, so the contents of its target are not walked.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                removeAll(p);
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle is closed before the folder is removed, since an open handle on a
        // folder keeps it from going away.
        FindClose(h);
    }
    // Succeeds only on an empty folder, so it has to follow the loop and the recursive calls.
    RemoveDirectoryW(dir.c_str());
}

// The test bed folder of the host-side fixture, as a Windows path.
std::wstring fixtureDir()
{
    // With the variable unset the result is empty. The caller notices through its ASSERT on
    // keep.txt, which stands ahead of any delete.
    const char *bed = getenv("QAVO_TESTBED");
    if (!bed) return L"";
    return harness::widen(harness::winPath(bed)) + L"\\links";
}

// Gives every test its own folder: SetUp makes it, at() and atA() build the wide and 8-bit forms
// of paths below it, and TearDown removes it with whatever the test left there. Tests can
// therefore count entries and reuse names such as src.bin without meeting one another's files.
class Files : public ::testing::Test {
protected:
    std::wstring dir;     // a fresh folder, no trailing backslash

    void SetUp() override
    {
        // The counter separates the tests of one process and the process id separates test
        // programs running at once, for example qavo-files-1234-1 and qavo-files-1234-2.
        static int serial;
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = std::wstring(tmp) + L"qavo-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        // Fails when the folder already exists, so a test does not start on the remains of an
        // earlier run.
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
    }
    void TearDown() override { removeAll(dir); }

    std::wstring at(const std::wstring &rel) const { return dir + L"\\" + rel; }
    std::string atA(const std::wstring &rel) const { return narrow(at(rel)); }
    // The result is not looked at here. A folder that could not be made shows up when the test
    // puts a file into it.
    void mkdirs(const std::wstring &rel) { CreateDirectoryTreeW(at(rel).c_str(), 0, NULL); }
    // Counts files and folders directly in the test folder, without going deeper. The block copy
    // test uses it to notice temporary files left beside the copy.
    int count() const
    {
        int n = 0;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return 0;
        // Skips "." and "..": the first character is a dot and the second is the end or another
        // dot. A name like ".x" is counted.
        do n += !(fd.cFileName[0] == L'.' && (!fd.cFileName[1] || fd.cFileName[1] == L'.'));
        while (FindNextFileW(h, &fd));
        FindClose(h);
        return n;
    }
};

// ---- sizes and whole files ----

TEST_F(Files, SizesComeFromTheAttributeData)
{
    ASSERT_TRUE(put(at(L"ten.bin"), "0123456789"));
    ASSERT_TRUE(put(at(L"empty.bin"), ""));
    const struct { const wchar_t *name; DWORD result; uint64_t size; } rows[] = {
        {L"ten.bin", 0, 10}, {L"empty.bin", 0, 0}, {L"missing.bin", ERROR_FILE_NOT_FOUND, 77},
        {L"nope\\x.bin", ERROR_PATH_NOT_FOUND, 77},
    };
    for (const auto &r : rows) {
        // Both sizes start at 77, a value no file here has. A failed row that still shows 77
        // proves the call left the caller's variable alone, and the empty file's 0 proves that
        // zero is really written.
        uint64_t w = 77, a = 77;
        EXPECT_EQ(GetFileSize64W(at(r.name).c_str(), &w), r.result) << r.name;
        EXPECT_EQ(GetFileSize64A(narrow(at(r.name)).c_str(), &a), r.result) << r.name;
        EXPECT_EQ(w, r.size) << r.name;
        EXPECT_EQ(a, r.size) << r.name;
    }
}

TEST_F(Files, ReadWholeFileTable)
{
    ASSERT_TRUE(put(at(L"ten.bin"), "0123456789"));
    ASSERT_TRUE(put(at(L"empty.bin"), ""));
    // Larger than the biggest size in the table (20), so the rows with an own buffer stay within
    // it.
    char mine[32];
    // The size goes both ways: 0 on entry asks for the whole file, another value is an upper
    // limit, and on success it becomes the count read. A NULL buffer asks the function to allocate
    // one. With the limit 4 the ten-byte file gives "0123" and 4; with 20 it gives all ten bytes
    // and 10.
    const struct { const wchar_t *name; uint32_t size; bool ownBuffer; int result; uint32_t sizeAfter; const char *data; } rows[] = {
        {L"ten.bin", 0, false, 0, 10, "0123456789"},      // the whole file
        {L"ten.bin", 4, false, 0, 4, "0123"},
        {L"ten.bin", 20, false, 0, 10, "0123456789"},     // the size becomes what was read
        {L"ten.bin", 20, true, 0, 10, "0123456789"},
        {L"ten.bin", 0, true, 22, 0, NULL},               // a buffer without a size
        {L"empty.bin", 0, false, 0, 0, ""},
        {L"missing.bin", 0, false, ERROR_FILE_NOT_FOUND, 0, NULL},
    };
    for (int wide = 0; wide < 2; wide++) {
        for (const auto &r : rows) {
            void *buf = r.ownBuffer ? mine : NULL;
            uint32_t size = r.size;
            // Wipes what the previous row read, so old digits in the buffer cannot pass for a
            // fresh read.
            memset(mine, '#', sizeof mine);
            int got = wide ? ReadWholeFileW(at(r.name).c_str(), &buf, &size)
                           : ReadWholeFileA(atA(r.name).c_str(), &buf, &size);
            EXPECT_EQ(got, r.result) << wide << " " << r.size;
            if (r.result) {
                // On failure the caller's pointer must be as it was passed: still NULL, or still
                // its own buffer. There is then nothing to free.
                EXPECT_EQ(buf, r.ownBuffer ? (void *)mine : NULL);
                continue;
            }
            EXPECT_EQ(size, r.sizeAfter) << wide << " " << r.size;
            // Holds for the empty file too: success gives a buffer even with size 0, and it has to
            // be freed like the others.
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(std::string((char *)buf, size), r.data);
            EXPECT_TRUE(!r.ownBuffer || buf == (void *)mine);
            // Only a buffer the function allocated belongs to free(); the other one is the local
            // array.
            if (!r.ownBuffer) free(buf);
        }
    }
}

TEST_F(Files, ReadWholeFileRefusesAFileOfFourGibibytes)
{
    // A sparse file: no disk space is used.
    HANDLE f = CreateFileW(at(L"huge.bin").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // 4 GiB plus 3 bytes. Cut to 32 bits this size would be 3, so a check made on the low half
    // alone would accept the file as a tiny one.
    end.QuadPart = 0x100000000ll + 3;
    // Moving the pointer and then setting the end gives the file its length without writing data.
    ASSERT_TRUE(SetFilePointerEx(f, end, NULL, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(f));
    // The file was opened with share mode 0, so it must be closed before ReadWholeFileW can open
    // it.
    CloseHandle(f);
    void *buf = NULL;
    uint32_t size = 0;
    EXPECT_EQ(ReadWholeFileW(at(L"huge.bin").c_str(), &buf, &size), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(buf, nullptr);
    size = 4;                                  // its first bytes may be read
    EXPECT_EQ(ReadWholeFileW(at(L"huge.bin").c_str(), &buf, &size), 0);
    EXPECT_EQ(size, 4u);
    free(buf);
}

TEST_F(Files, WriteWholeFileTable)
{
    // 300 characters are more than a single folder name may have, and more than MAX_PATH for the
    // whole path.
    std::wstring longFolder(300, L'x');
    // The rows run in order and build on each other: the second replaces the first one's "abc",
    // and the third must find "replaced" untouched when flag 2 refuses an existing file.
    const struct { const wchar_t *name; const char *data; uint8_t flags; int result; const char *after; } rows[] = {
        {L"new.bin", "abc", 0, 0, "abc"},
        {L"new.bin", "replaced", 0, 0, "replaced"},
        {L"new.bin", "other", 2, ERROR_FILE_EXISTS, "replaced"},   // flag 2 leaves it as it is
        {L"a\\b\\c\\deep.bin", "deep", 0, 0, "deep"},                // missing folders are made
        {L"d\\e\\fresh.bin", "fresh", 2, 0, "fresh"},
        {L"empty.bin", "", 1, 0, ""},
        {L"trail\\", "x", 0, ERROR_BAD_PATHNAME, "<missing>"},
    };
    for (int wide = 0; wide < 2; wide++) {
        // Both passes have to start alike. The row for d\e\fresh.bin uses flag 2 and would be
        // refused if the first pass had left its file behind.
        removeAll(at(L"a"));
        removeAll(at(L"d"));
        DeleteFileW(at(L"new.bin").c_str());
        for (const auto &r : rows) {
            int got = wide ? WriteWholeFileW(at(r.name).c_str(), r.data, (uint32_t)strlen(r.data), r.flags)
                           : WriteWholeFileA(atA(r.name).c_str(), r.data, (uint32_t)strlen(r.data), r.flags);
            EXPECT_EQ(got, r.result) << wide << " " << narrow(r.name);
            EXPECT_EQ(get(at(r.name)), r.after) << wide << " " << narrow(r.name);
        }
        // Folder prefixes that do not fit are refused before anything is made.
        std::wstring tooLong = longFolder + L"\\f.bin";
        int got = wide ? WriteWholeFileW(at(tooLong).c_str(), "x", 1, 0) : WriteWholeFileA(atA(tooLong).c_str(), "x", 1, 0);
        // Any error will do here. What matters is the next line: no part of the path may have been
        // created before the refusal.
        EXPECT_NE(got, 0) << wide;
        EXPECT_FALSE(exists(at(longFolder))) << wide;
    }
    // An 8-bit path in the ANSI code page.
    EXPECT_EQ(WriteWholeFileA(atA(L"папка\\файл.txt").c_str(), "ж", 1, 2), 0);
    // Written through the 8-bit function but read back by its wide name, so the conversion must
    // lead to the same folder and file.
    EXPECT_EQ(get(at(L"папка\\файл.txt")), "ж");
}

TEST_F(Files, CopyAndMoveCreateTheDestinationFolders)
{
    ASSERT_TRUE(put(at(L"src.bin"), "payload"));
    EXPECT_EQ(CopyFileMkDirW(at(L"src.bin").c_str(), at(L"c1\\c2\\copy.bin").c_str(), 1), 0u);
    EXPECT_EQ(get(at(L"c1\\c2\\copy.bin")), "payload");
    // The last argument decides about an existing destination: 1 refuses it with
    // ERROR_FILE_EXISTS, while 0 in the next call replaces it.
    EXPECT_EQ(CopyFileMkDirW(at(L"src.bin").c_str(), at(L"c1\\c2\\copy.bin").c_str(), 1), (DWORD)ERROR_FILE_EXISTS);
    EXPECT_EQ(CopyFileMkDirW(at(L"src.bin").c_str(), at(L"c1\\c2\\copy.bin").c_str(), 0), 0u);
    // The folders m1 and m1\m2 do not exist yet, and the two checks below show that the file
    // arrived and left its old place.
    EXPECT_EQ(MoveFileMkDirW(at(L"c1\\c2\\copy.bin").c_str(), at(L"m1\\m2\\moved.bin").c_str()), 0u);
    EXPECT_EQ(get(at(L"m1\\m2\\moved.bin")), "payload");
    EXPECT_FALSE(exists(at(L"c1\\c2\\copy.bin")));
    // A missing source makes no folder on the destination's side.
    EXPECT_NE(CopyFileMkDirW(at(L"gone\\src.bin").c_str(), at(L"x1\\copy.bin").c_str(), 0), 0u);
    EXPECT_NE(MoveFileMkDirW(at(L"gone\\src.bin").c_str(), at(L"x2\\moved.bin").c_str()), 0u);
    EXPECT_FALSE(exists(at(L"x1")));
    EXPECT_FALSE(exists(at(L"x2")));
}

// ---- trees ----

struct Note {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // Taken from the pumping flag when the message is handled.
    bool sent;
    std::wstring current;    // the record's current path (and for folder names wParam's) at a send
    // Copied when the message is handled. For a sent message that is the count at that moment; for
    // a posted one it is the count at the time of the pump, when the walk is already over.
    uint32_t deleted;
};
// Filled by notesProc in the order of handling and cleared by SetUp of each tree test.
std::vector<Note> notes;
// Works because the tests own the window on their own thread: a message sent to it calls notesProc
// at once, from inside the tree function, whereas a posted one waits in the queue until pump()
// fetches it.
bool pumping;      // a message handled while the test pumps was posted; any other was sent

// notesProc recognises its messages by the range from M_DELETED to M_ERROR, so a new one must be
// placed between those two.
enum { M_DELETED = WM_APP + 1, M_FILE, M_FOLDER, M_NAME, M_ERROR };

LRESULT CALLBACK notesProc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (m >= M_DELETED && m <= M_ERROR) {
        Note n = {m, wp, lp, !pumping, L"", 0};
        if (n.sent) {
            const TREEPROGRESS *tp = (const TREEPROGRESS *)lp;
            // The text is copied, not the pointer, because the record's current path is set only
            // for the length of the send and is NULL after the walk.
            if (tp->current) n.current = tp->current;
            // For folder names wParam has to be the very same pointer as the record's path. If it
            // is not, the marker text makes the later path comparison fail.
            if (m == M_NAME && (const wchar_t *)wp != tp->current) n.current = L"<wParam differs>";
        }
        // The lParam of a posted file or folder message is a plain 0 or 1, not an address, so only
        // larger values are read as a record.
        if (lp > 1) n.deleted = ((const TREEPROGRESS *)lp)->deleted;
        notes.push_back(n);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Adds a message window and a progress record to the folder fixture. The functions under test
// report to the window through the record, notesProc turns each message into a Note, and the tests
// read them back with of(). Posted messages appear there only after pump(); sent ones are there as
// soon as the call returns.
class Tree : public Files {
protected:
    HWND hwnd = NULL;
    TREEPROGRESS tp;

    void SetUp() override
    {
        Files::SetUp();
        hwnd = harness::messageWindow(notesProc, L"QavoTreeNotes");
        // The counters and the current path start at zero, and every message number is then set to
        // a distinct value so that no two kinds of report can be confused.
        memset(&tp, 0, sizeof tp);
        tp.hwnd = hwnd;
        tp.msgDeleted = M_DELETED;
        tp.msgFileFound = M_FILE;
        tp.msgFolderFound = M_FOLDER;
        tp.msgFolderName = M_NAME;
        tp.msgError = M_ERROR;
        notes.clear();
    }
    void TearDown() override
    {
        DestroyWindow(hwnd);
        Files::TearDown();
    }
    void pump()
    {
        MSG m;
        // Marks everything handled in the loop as posted. It has to be false again afterwards, or
        // the sends of the next call would be recorded as posted.
        pumping = true;
        while (PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        pumping = false;
    }
    std::vector<Note> of(UINT msg) const
    {
        std::vector<Note> out;
        for (const Note &n : notes)
            if (n.msg == msg) out.push_back(n);
        return out;
    }
    // top\a.txt, top\b.txt, top\sub\c.txt, top\sub\deep\d.txt
    void makeTree()
    {
        // An ASSERT in a helper ends only the helper, not the calling test. The function may be
        // called again to restore a partly deleted tree, provided the files still there are not
        // read-only.
        mkdirs(L"top\\sub\\deep");
        for (const wchar_t *f : {L"top\\a.txt", L"top\\b.txt", L"top\\sub\\c.txt", L"top\\sub\\deep\\d.txt"})
            ASSERT_TRUE(put(at(f), "x"));
    }
};

// Splits a collected list into its entries. Each one is followed by a carriage return, the last
// too: "a.txt\rsub\c.txt\r" gives two names.
std::vector<std::wstring> entries(const NAMELIST &l)
{
    std::vector<std::wstring> out;
    // A list that received nothing may have no text at all. The length comes from the used count,
    // not from the closing zero.
    std::wstring t(l.text ? l.text : L"", l.used);
    size_t at = 0;
    while (at < t.size()) {
        size_t cr = t.find(L'\r', at);
        out.push_back(t.substr(at, cr - at));
        at = cr + 1;
    }
    return out;
}

// An absent name gives the size of the list. An entry that is missing can therefore never pass as
// standing before another.
size_t indexOf(const std::vector<std::wstring> &v, const std::wstring &s)
{
    return (size_t)(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST_F(Tree, CollectListsFoldersAfterTheirContentsWithProgress)
{
    makeTree();
    NAMELIST files = {}, folders = {};
    std::wstring top = at(L"top");
    // The cut drops the folder and its backslash, so the entries are relative to top. The path is
    // passed with a trailing backslash here and without one further down.
    EXPECT_EQ(CollectTreeW(&files, &folders, (top + L"\\").c_str(), (uint32_t)top.size() + 1, &tp), 0);
    // File and folder counts are posted, so they have to be fetched before of() can find them.
    pump();
    std::vector<std::wstring> f = entries(files), d = entries(folders);
    // The order of files within a folder is up to the file system, hence sets. For folders one
    // order is required: a child comes before its parent, so that a list read from front to back
    // can be used for removal.
    EXPECT_EQ(std::set<std::wstring>(f.begin(), f.end()),
              (std::set<std::wstring>{L"a.txt", L"b.txt", L"sub\\c.txt", L"sub\\deep\\d.txt"}));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_LT(indexOf(d, L"sub\\deep"), indexOf(d, L"sub"));
    // The text is closed by a zero that the used count does not include.
    EXPECT_EQ(files.text[files.used], 0);
    EXPECT_EQ(files.capacity, 78000u);
    EXPECT_EQ(tp.filesFound, 4u);
    EXPECT_EQ(tp.foldersFound, 2u);
    std::vector<Note> found = of(M_FILE), dirs = of(M_FOLDER), names = of(M_NAME);
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 0; i < found.size(); i++) {
        EXPECT_FALSE(found[i].sent);
        // wParam is the running number of files found so far, 1 to 4, and lParam 0 tells a file
        // from a folder, which has 1.
        EXPECT_EQ(found[i].wParam, i + 1);
        EXPECT_EQ(found[i].lParam, 0);
    }
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[1].wParam, 2u);
    EXPECT_EQ(dirs[1].lParam, 1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].sent);
    EXPECT_EQ(names[0].current, top + L"\\sub\\deep");   // full path during the send
    EXPECT_EQ(names[1].current, top + L"\\sub");
    EXPECT_EQ(tp.current, nullptr);

    // A cut beyond a path's length leaves an empty entry, nothing more.
    NAMELIST cut = {};
    EXPECT_EQ(CollectTreeW(&cut, NULL, top.c_str(), 100000, NULL), 0);
    // Four files whose paths are all cut away leave just their four separators.
    EXPECT_EQ(cut.used, 4u);
    free(files.text);
    free(folders.text);
    free(cut.text);

    NAMELIST one = {};
    // Without any list there is nothing to collect into, which is answered with -1 and not with a
    // system error code.
    EXPECT_EQ(CollectTreeW(NULL, NULL, top.c_str(), 0, NULL), -1);
    // A starting path that is a file and one that does not exist give different errors.
    EXPECT_EQ(CollectTreeW(&one, NULL, at(L"top\\a.txt").c_str(), 0, NULL), ERROR_DIRECTORY);
    EXPECT_EQ(CollectTreeW(&one, NULL, at(L"none").c_str(), 0, NULL), ERROR_FILE_NOT_FOUND);
    free(one.text);
}

TEST_F(Tree, DeleteRemovesChildrenFirstAndKeepsTheFolder)
{
    // Two files and a subfolder with one file: total 4, four removals.
    mkdirs(L"top\\sub");
    for (const wchar_t *f : {L"top\\a.txt", L"top\\b.txt", L"top\\sub\\c.txt"}) ASSERT_TRUE(put(at(f), "x"));
    EXPECT_EQ(DeleteTreeW(at(L"top").c_str(), &tp, 1), 0u);
    pump();
    // The two files, the subfolder and the file in it make 4. The top folder is not counted
    // because it stays.
    EXPECT_EQ(tp.total, 4u);
    EXPECT_EQ(tp.deleted, 4u);
    std::vector<Note> del = of(M_DELETED);
    // One message for the total plus one for each of the four removals.
    ASSERT_EQ(del.size(), 5u);
    EXPECT_TRUE(del[0].sent);                 // the total, before the first removal
    EXPECT_EQ(del[0].deleted, 0u);
    for (size_t i = 1; i < del.size(); i++) {
        EXPECT_FALSE(del[i].sent);
        EXPECT_EQ(del[i].wParam, 0u);
        EXPECT_EQ(del[i].lParam, (LPARAM)&tp);
    }
    EXPECT_TRUE(exists(at(L"top")));
    EXPECT_FALSE(exists(at(L"top\\sub")));
    EXPECT_FALSE(exists(at(L"top\\a.txt")));
    EXPECT_TRUE(of(M_ERROR).empty());
    EXPECT_EQ(DeleteTreeW(at(L"top").c_str(), NULL, 0), 0u);   // an empty folder: nothing to do
}

TEST_F(Tree, AReadOnlyFileIsReportedAndTheWalkGoesOn)
{
    makeTree();
    std::wstring locked = at(L"top\\sub\\c.txt");
    ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    // The third argument 0 lets the walk go on after an error. The call still returns the
    // read-only file's error, although other entries were removed after it.
    EXPECT_EQ(DeleteTreeW(at(L"top").c_str(), &tp, 0), (DWORD)ERROR_ACCESS_DENIED);
    // No pump is needed, because error reports are sent and not posted.
    std::vector<Note> err = of(M_ERROR);
    ASSERT_EQ(err.size(), 2u);                // the file, then its folder that is not empty
    EXPECT_EQ(err[0].wParam, (WPARAM)ERROR_ACCESS_DENIED);
    EXPECT_EQ(err[0].current, locked);
    EXPECT_TRUE(err[0].sent);
    EXPECT_EQ(err[1].current, at(L"top\\sub"));
    EXPECT_EQ(tp.deleted, 4u);                // three files and sub\deep
    EXPECT_TRUE(exists(locked));
    EXPECT_FALSE(exists(at(L"top\\a.txt")));
    EXPECT_FALSE(exists(at(L"top\\sub\\deep")));

    // Stopping at the first error leaves the rest.
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    makeTree();
    ASSERT_TRUE(SetFileAttributesW(at(L"top\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    notes.clear();
    EXPECT_EQ(DeleteTreeW(at(L"top").c_str(), &tp, 1), (DWORD)ERROR_ACCESS_DENIED);
    // When the walk stops at the first error, the code is handed back as the result only and no
    // error message is sent.
    EXPECT_TRUE(of(M_ERROR).empty());
    EXPECT_TRUE(exists(at(L"top\\sub\\deep")));
    SetFileAttributesW(at(L"top\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Tree, RootsRelativeAndEmptyPathsAreRefused)
{
    // Q: is the fixture's scratch drive: were a root not refused, only it would be emptied.
    ASSERT_EQ(get(L"Q:\\marker.txt"), "marker\n") << "needs the host-side fixture (make_tree_links.sh)";
    mkdirs(L"rel\\dir");
    ASSERT_TRUE(put(at(L"rel\\dir\\f.txt"), "x"));
    // Makes "rel" and "rel\dir" name folders that really exist, so their refusal comes from the
    // form of the path and not from a missing folder.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
    // Different spellings of a root or of a path that depends on the current drive or folder.
    // "Q:\kept\.." looks like a folder but resolves to Q:\, and "Q:kept" depends on the current
    // folder of that drive.
    const wchar_t *refused[] = {
        L"", L"Q:", L"Q:\\", L"Q:\\\\", L"Q:\\.", L"Q:\\kept\\..", L"Q:kept", L"\\kept", L"rel", L"rel\\dir",
        L".", L"\\\\srv\\share", L"\\\\srv\\share\\", L"\\\\srv", L"\\\\?\\Q:\\", L"\\\\.\\Q:\\",
    };
    for (const wchar_t *p : refused) EXPECT_EQ(DeleteTreeW(p, &tp, 0), (DWORD)ERROR_BAD_PATHNAME) << narrow(p);
    EXPECT_EQ(DeleteTreeW(NULL, &tp, 0), (DWORD)ERROR_BAD_PATHNAME);
    pump();
    // A refusal is silent: neither a sent nor a posted message arrived, not even the total.
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(get(L"Q:\\marker.txt"), "marker\n");
    EXPECT_EQ(get(L"Q:\\kept\\file.txt"), "kept\n");
    EXPECT_TRUE(exists(at(L"rel\\dir\\f.txt")));
    // A folder on the drive is fine.
    EXPECT_EQ(DeleteTreeW(L"Q:\\kept", NULL, 0), 0u);
    // The same folder as a full path is emptied, so the refusals above were about the form. This
    // uses up the fixture's file, and another run needs it made again.
    EXPECT_FALSE(exists(L"Q:\\kept\\file.txt"));
    EXPECT_TRUE(exists(L"Q:\\marker.txt"));
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // Leaves the test folder, because TearDown cannot remove a folder that is the current one.
    SetCurrentDirectoryW(tmp);
}

TEST_F(Tree, LinksOutOfTheTreeAreNeverEntered)
{
    std::wstring links = fixtureDir(), tree = links + L"\\tree";
    ASSERT_TRUE(exists(tree + L"\\link\\keep.txt")) << "needs the host-side fixture (make_tree_links.sh)";
    NAMELIST files = {}, folders = {};
    EXPECT_EQ(CollectTreeW(&files, &folders, tree.c_str(), (uint32_t)tree.size() + 1, NULL), 0);
    std::vector<std::wstring> f = entries(files), d = entries(folders);
    EXPECT_EQ(std::set<std::wstring>(f.begin(), f.end()), (std::set<std::wstring>{L"top.txt", L"sub\\in.txt"}));
    // Links are listed as folders, while nothing behind them appears among the files.
    EXPECT_EQ(std::set<std::wstring>(d.begin(), d.end()), (std::set<std::wstring>{L"sub", L"link", L"elink"}));
    free(files.text);
    free(folders.text);

    char *found = NULL;
    // Both lists go to the same pointer, so files and folders arrive in one text, one entry per
    // line.
    EXPECT_EQ(FindFilesA(narrow(tree + L"\\*").c_str(), (uint32_t)tree.size() + 1, &found, &found, 0, NULL, NULL), 0u);
    std::string all = found ? found : "";
    free(found);
    EXPECT_NE(all.find("link\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("keep"), std::string::npos) << all;

    DWORD r = DeleteTreeW(tree.c_str(), &tp, 0);
    // Whether the links themselves can be removed is left open. The result only has to agree with
    // the reports: 0 exactly when no error was sent.
    EXPECT_EQ(r == 0, of(M_ERROR).empty()) << r;
    EXPECT_EQ(get(links + L"\\outside\\keep.txt"), "keep\n");
    EXPECT_EQ(get(links + L"\\outside\\inner\\keep2.txt"), "keep2\n");
    EXPECT_TRUE(exists(links + L"\\empty"));            // nor is an empty target removed
    EXPECT_FALSE(exists(tree + L"\\top.txt"));
    EXPECT_FALSE(exists(tree + L"\\sub"));
    // A link that is still there was reported, never followed.
    for (const wchar_t *name : {L"\\link", L"\\elink"}) {
        if (!exists(tree + name)) continue;
        bool reported = false;
        for (const Note &n : of(M_ERROR)) reported |= n.current == tree + name;
        EXPECT_TRUE(reported) << narrow(name);
    }
}

// ---- the file search ----

struct Calls {
    std::vector<std::pair<std::string, int>> seen;
    // "*" stands for every path.
    std::string answerFor;   // the path (from the cut) that gets the answer
    int answer = 0;
    size_t cut = 0;
};
// findProc receives no user pointer, so the test and the callback share this record. The cut must
// match the root of the search in progress, and the other fields are reset before each search
// whose calls are checked.
Calls calls;

int __cdecl findProc(const char *path, int isFolder, uint32_t *nFiles, uint32_t *nFolders, uint8_t *cancel)
{
    // The callback receives the full path whatever cut the search was given, so it is shortened
    // here. A path not longer than the cut gives "" and nothing behind its end is read.
    std::string rel = strlen(path) > calls.cut ? path + calls.cut : "";
    calls.seen.emplace_back(rel, isFolder);
    return rel == calls.answerFor || calls.answerFor == "*" ? calls.answer : 0;
}

// Splits a list into its entries for comparison without regard to order. A multiset also shows an
// entry that is listed twice.
std::multiset<std::string> split(const char *list, char sep, bool zeroSep)
{
    std::multiset<std::string> out;
    if (!list) return out;
    const char *p = list;
    // In the zero-separated form an extra zero closes the list: "a.txt\0b.log\0\0" gives two
    // entries and stops at the second of the last two zeros.
    while (*p) {
        const char *e = zeroSep ? p + strlen(p) : strchr(p, sep);
        if (!e) {
            // The marker spoils the comparison when the last entry lacks its separator.
            out.insert(std::string(p) + "<unterminated>");
            break;
        }
        out.insert(std::string(p, e - p));
        p = e + 1;
    }
    return out;
}

TEST_F(Files, FindFilesFlagsAndAnswers)
{
    // root: a.txt b.log s1\c.txt s1\s2\d.txt t.txt\e.txt (t.txt is a folder)
    mkdirs(L"root\\s1\\s2");
    mkdirs(L"root\\t.txt");
    for (const wchar_t *f : {L"root\\a.txt", L"root\\b.log", L"root\\s1\\c.txt", L"root\\s1\\s2\\d.txt", L"root\\t.txt\\e.txt"})
        ASSERT_TRUE(put(at(f), "x"));
    const std::string root = atA(L"root");
    // The length of the root and of the backslash behind it, so results read "s1\c.txt".
    calls.cut = root.size() + 1;
    typedef std::multiset<std::string> S;
    const S allFiles = {"a.txt", "b.log", "s1\\c.txt", "s1\\s2\\d.txt", "t.txt\\e.txt"};
    const S allFolders = {"s1", "s1\\s2", "t.txt"};
    const struct {
        // answerFor and answer choose what findProc replies and to which path; cancel is the value
        // the watched flag already has when the search begins. The call counts follow from the
        // tree: 3 folders, or 8 with its 5 files. After FFR_QUIET to the first call the count
        // stays at 1, yet the lists are complete.
        const char *mask; uint8_t flags; bool callback; const char *answerFor; int answer; uint8_t cancel;
        DWORD result; S files, folders; int callCount;
    } rows[] = {
        {"*", 0, false, "", 0, 0, 0, allFiles, allFolders, 0},
        {"*", FFF_ZEROSEP, false, "", 0, 0, 0, allFiles, allFolders, 0},
        {"*", FFF_NORECURSE, false, "", 0, 0, 0, {"a.txt", "b.log"}, {"s1", "t.txt"}, 0},
        {"*.txt", 0, false, "", 0, 0, 0, {"a.txt", "t.txt\\e.txt"}, {"t.txt"}, 0},   // s1 does not match
        {"*.zzz", 0, false, "", 0, 0, 0, {}, {}, 0},
        {"*", 0, true, "", 0, 0, 0, allFiles, allFolders, 3},                      // folders only
        {"*", FFF_FILECALLBACKS, true, "", 0, 0, 0, allFiles, allFolders, 8},
        {"*", FFF_NOCALLBACKS, true, "", 0, 0, 0, allFiles, allFolders, 0},
        {"*", 0, true, "s1", FFR_SKIP, 0, 0, allFiles, {"s1\\s2", "t.txt"}, 3},    // not listed, still entered
        {"*", FFF_FILECALLBACKS, true, "b.log", FFR_SKIP, 0, 0, {"a.txt", "s1\\c.txt", "s1\\s2\\d.txt", "t.txt\\e.txt"}, allFolders, 8},
        {"*", FFF_FILECALLBACKS, true, "*", FFR_QUIET, 0, 0, allFiles, allFolders, 1},
        {"*", FFF_WATCHCANCEL, false, "", 0, 1, ERROR_OPERATION_ABORTED, {}, {}, 0},
        {"*", FFF_WATCHCANCEL, true, "", 0, 1, 0, allFiles, allFolders, 3},        // callbacks are made
    };
    for (const auto &r : rows) {
        calls.seen.clear();
        calls.answerFor = r.answerFor;
        calls.answer = r.answer;
        uint8_t cancel = r.cancel;
        char *files = NULL, *folders = NULL;
        std::string mask = root + "\\" + r.mask;
        std::string name = std::string(r.mask) + " flags " + std::to_string(r.flags) + " answer " + std::to_string(r.answer);
        EXPECT_EQ(FindFilesA(mask.c_str(), (uint32_t)root.size() + 1, &files, &folders, r.flags,
                             r.callback ? findProc : NULL, &cancel), r.result) << name;
        // Each list is a valid text even when nothing matched or the search was cancelled at once.
        ASSERT_NE(files, nullptr) << name;
        ASSERT_NE(folders, nullptr) << name;
        bool zero = r.flags & FFF_ZEROSEP;
        EXPECT_EQ(split(files, '\n', zero), r.files) << name;
        EXPECT_EQ(split(folders, '\n', zero), r.folders) << name;
        EXPECT_EQ((int)calls.seen.size(), r.callCount) << name;
        free(files);
        free(folders);
    }

    // The answer 2 stops the search.
    calls.seen.clear();
    calls.answerFor = "s1";
    calls.answer = FFR_STOP;
    char *files = NULL;
    // The list is not cut here, but findProc still matches "s1" by its own cut. A stopped search
    // may leave a partly filled list, which is freed all the same.
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 0, &files, NULL, 0, findProc, NULL), (DWORD)ERROR_OPERATION_ABORTED);
    free(files);

    // One pointer for both: one list of every entry.
    char *both = NULL;
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), (uint32_t)root.size() + 1, &both, &both, 0, NULL, NULL), 0u);
    S mixed = allFiles;
    mixed.insert(allFolders.begin(), allFolders.end());
    EXPECT_EQ(split(both, '\n', false), mixed);
    free(both);

    // A mask from the drive's root ("\dir\*") and one in the drive's current folder ("C:*")
    // search that folder, and their entries keep the mask's folder.
    ASSERT_EQ(root[1], ':');
    const std::string fromRoot = root.substr(2), drive = root.substr(0, 2);
    char here[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryA(MAX_PATH, here));
    // A mask such as "C:*" means the current folder of the drive, so that has to be the root of
    // the test tree.
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
    // The cuts differ because the entries keep the mask's own prefix. For the root C:\T\root the
    // first form yields "\T\root\a.txt" and drops 8 characters; the second yields "C:a.txt",
    // without a backslash, and drops 2.
    const struct { std::string mask; uint32_t cut; } forms[] = {
        {fromRoot + "\\*", (uint32_t)fromRoot.size() + 1},
        {drive + "*", 2},
    };
    for (const auto &m : forms) {
        char *files = NULL, *folders = NULL;
        calls.seen.clear();
        calls.cut = m.cut;
        calls.answerFor = "";
        calls.answer = 0;
        EXPECT_EQ(FindFilesA(m.mask.c_str(), m.cut, &files, &folders, 0, findProc, NULL), 0u) << m.mask;
        EXPECT_EQ(split(files, '\n', false), allFiles) << m.mask;
        EXPECT_EQ(split(folders, '\n', false), allFolders) << m.mask;
        EXPECT_EQ(calls.seen.size(), allFolders.size()) << m.mask;
        // The paths given to the callback must have the same prefix as the list entries, otherwise
        // they would not match after the same cut.
        for (const auto &c : calls.seen) EXPECT_EQ(allFolders.count(c.first), 1u) << m.mask << ": " << c.first;
        free(files);
        free(folders);
    }
    // The test folder must not stay the current one, or TearDown could not remove it.
    SetCurrentDirectoryA(here);
    calls.cut = root.size() + 1;

    // A cut beyond the path's length gives empty entries, nothing read beyond the path.
    char *cut = NULL;
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 100000, &cut, NULL, FFF_NORECURSE, NULL, NULL), 0u);
    // Without recursion only a.txt and b.log are listed, each cut down to its separator.
    EXPECT_EQ(std::string(cut), "\n\n");
    free(cut);

    // Refusals: nothing to do, no mask, a list that is not empty; a missing folder.
    char *given = (char *)malloc(4), *none = NULL;
    EXPECT_EQ(FindFilesA(NULL, 0, &none, NULL, 0, NULL, NULL), (DWORD)ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 0, NULL, NULL, 0, NULL, NULL), (DWORD)ERROR_BAD_ARGUMENTS);
    // The callback does not count as something to do when the flag switches callbacks off.
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 0, NULL, NULL, FFF_NOCALLBACKS, findProc, NULL), (DWORD)ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 0, &given, NULL, 0, NULL, NULL), (DWORD)ERROR_BAD_ARGUMENTS);
    free(given);
    EXPECT_EQ(FindFilesA((root + "\\nope\\*").c_str(), 0, &none, NULL, 0, NULL, NULL), (DWORD)ERROR_PATH_NOT_FOUND);
    free(none);
    // Callbacks alone, without lists.
    calls.seen.clear();
    calls.answerFor = "";
    EXPECT_EQ(FindFilesA((root + "\\*").c_str(), 0, NULL, NULL, FFF_FILECALLBACKS, findProc, NULL), 0u);
    EXPECT_EQ(calls.seen.size(), 8u);
}

// ---- the block copy ----

struct Progress {
    // The count reported by each call, in order. Its size is also the number of calls made.
    std::vector<uint64_t> done;
    uint64_t total = 0;
    // The index of the call that gets the answer, counted from 0. The default -1 matches no call,
    // so all are answered with 0.
    int answerAt = -1, answer = 0;
};

int __cdecl copyProc(uint64_t total, uint64_t done, HANDLE src, HANDLE dst, void *user, uint32_t ms)
{
    Progress *p = (Progress *)user;
    p->total = total;
    p->done.push_back(done);
    // The call was just recorded, so its index is the size minus 1: answerAt 2 replies to the
    // third call.
    return (int)p->done.size() - 1 == p->answerAt ? p->answer : 0;
}

TEST_F(Files, BlockCopiesAreByteIdentical)
{
    // The sizes lie around the 512-byte unit: nothing, one byte, one less, exactly one, one more,
    // and 3 MiB for a copy of many blocks.
    for (size_t n : {(size_t)0, (size_t)1, (size_t)511, (size_t)512, (size_t)513, (size_t)3 << 20}) {
        std::string data = pattern(n, (unsigned)n);
        ASSERT_TRUE(put(at(L"src.bin"), data));
        // This copy runs without the overwrite flag, so the file of the previous size would make
        // it fail.
        DeleteFileW(at(L"dst.bin").c_str());
        Progress p;
        EXPECT_EQ(CopyFileProgressA(atA(L"src.bin").c_str(), atA(L"dst.bin").c_str(), 0, copyProc, &p), 0u) << n;
        EXPECT_TRUE(get(at(L"dst.bin")) == data) << n << " bytes, got " << get(at(L"dst.bin")).size();
        // A first and a last report are made even for an empty file.
        ASSERT_GE(p.done.size(), 2u) << n;
        EXPECT_EQ(p.total, n);
        EXPECT_EQ(p.done.back(), n) << n;                 // the last call reports the final count
        // The last count is left out because it may end within a unit, as 513 does. With just two
        // calls the loop has nothing to check.
        for (size_t i = 1; i + 1 < p.done.size(); i++) {
            EXPECT_GE(p.done[i], p.done[i - 1]);
            EXPECT_EQ(p.done[i] % 512, 0u) << n;           // whole blocks until the last
        }
    }
    // Without a callback, and into missing folders only with flag 2.
    std::string data = pattern(70000, 7);
    ASSERT_TRUE(put(at(L"src.bin"), data));
    EXPECT_EQ(CopyFileProgressA(atA(L"src.bin").c_str(), atA(L"f1\\f2\\dst.bin").c_str(), 0, NULL, NULL),
              (DWORD)ERROR_PATH_NOT_FOUND);
    // The refused copy must not have created even the first folder.
    EXPECT_FALSE(exists(at(L"f1")));
    EXPECT_EQ(CopyFileProgressA(atA(L"src.bin").c_str(), atA(L"f1\\f2\\dst.bin").c_str(), CFP_MKDIR, NULL, NULL), 0u);
    EXPECT_TRUE(get(at(L"f1\\f2\\dst.bin")) == data);
    EXPECT_EQ(CopyFileProgressA(atA(L"missing.bin").c_str(), atA(L"x.bin").c_str(), 0, NULL, NULL),
              (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, BlockCopyAnswersAndAnExistingDestination)
{
    std::string data = pattern(200000, 3), old = "the old destination";
    ASSERT_TRUE(put(at(L"src.bin"), data));
    // Without flag 1 an existing destination is an error and stays.
    ASSERT_TRUE(put(at(L"dst.bin"), old));
    Progress none;
    EXPECT_EQ(CopyFileProgressA(atA(L"src.bin").c_str(), atA(L"dst.bin").c_str(), 0, copyProc, &none),
              (DWORD)ERROR_FILE_EXISTS);
    // The existing file is noticed before the first progress call.
    EXPECT_TRUE(none.done.empty());
    EXPECT_EQ(get(at(L"dst.bin")), old);
    // A calls value of -1 means the number is not checked. Cancelling at index 2 ends with that
    // third call. Stopping at index 3 brings one more, the fifth, with the final count. Quiet at
    // index 1 leaves it at two. CFP_NOPROGRESS makes none, although a callback is passed.
    const struct { uint8_t flags; int answerAt, answer; const char *after; int calls; } rows[] = {
        {CFP_OVERWRITE, 2, CPR_CANCEL, "old", 3},         // a cancelled overwrite keeps the old file
        {CFP_OVERWRITE, 0, CPR_CANCEL, "old", 1},
        {0, 2, CPR_CANCEL, "none", 3},                     // a cancelled new copy is removed
        {CFP_OVERWRITE, -1, 0, "all", -1},
        {0, 3, CPR_STOP, "part", 5},                       // stopped: what was copied stays
        {0, 1, CPR_QUIET, "all", 2},                       // no calls after the answer 3
        {CFP_NOPROGRESS, -1, 0, "all", 0},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(put(at(L"dst.bin"), old));
        // Rows without the overwrite flag need a free destination, or they would end in
        // ERROR_FILE_EXISTS.
        if (!(r.flags & CFP_OVERWRITE)) DeleteFileW(at(L"dst.bin").c_str());
        Progress p;
        p.answerAt = r.answerAt;
        p.answer = r.answer;
        std::string name = std::string(r.after) + " at " + std::to_string(r.answerAt);
        // Cancelling and stopping also return 0, so the result alone does not tell whether the
        // copy is whole.
        EXPECT_EQ(CopyFileProgressA(atA(L"src.bin").c_str(), atA(L"dst.bin").c_str(), r.flags, copyProc, &p), 0u) << name;
        std::string got = get(at(L"dst.bin"));
        std::string want = !strcmp(r.after, "old") ? old : !strcmp(r.after, "none") ? "<missing>" : data;
        if (!strcmp(r.after, "part")) {
            ASSERT_FALSE(p.done.empty());
            EXPECT_GT(p.done.back(), 0u) << name;
            EXPECT_LT(p.done.back(), data.size()) << name;
            // The last reported count has to be the exact length of the file left behind, and its
            // bytes the beginning of the source.
            want = data.substr(0, (size_t)p.done.back());
        }
        EXPECT_TRUE(got == want) << name << ": " << got.size() << " bytes";
        EXPECT_TRUE(r.calls < 0 || (int)p.done.size() == r.calls) << name << ": " << p.done.size() << " calls";
        // The source and the destination make 2 entries, the source alone 1. A forgotten temporary
        // file would raise the count.
        EXPECT_EQ(count(), strcmp(r.after, "none") ? 2 : 1) << name;   // no temporary file is left
    }
}

TEST_F(Files, AReadOnlySourceGivesAnExactSizeReadOnlyCopy)
{
    // 1000 is no multiple of 512, so a copy rounded up to whole units would be 1024 bytes long and
    // fail the comparison.
    std::string data = pattern(1000, 11);
    ASSERT_TRUE(put(at(L"ro.bin"), data));
    ASSERT_TRUE(SetFileAttributesW(at(L"ro.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(CopyFileProgressA(atA(L"ro.bin").c_str(), atA(L"copy.bin").c_str(), 0, NULL, NULL), 0u);
    EXPECT_TRUE(get(at(L"copy.bin")) == data) << get(at(L"copy.bin")).size();
    DWORD a = GetFileAttributesW(at(L"copy.bin").c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing copy would pass
    // the read-only test below.
    EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
    // A replaced copy too.
    ASSERT_TRUE(put(at(L"other.bin"), "other"));
    EXPECT_EQ(CopyFileProgressA(atA(L"ro.bin").c_str(), atA(L"other.bin").c_str(), CFP_OVERWRITE, NULL, NULL), 0u);
    EXPECT_TRUE(get(at(L"other.bin")) == data);
    EXPECT_TRUE(GetFileAttributesW(at(L"other.bin").c_str()) & FILE_ATTRIBUTE_READONLY);
    for (const wchar_t *f : {L"ro.bin", L"copy.bin", L"other.bin"}) SetFileAttributesW(at(f).c_str(), FILE_ATTRIBUTE_NORMAL);
}

struct Feed {
    // The server end of the pipe. The feeding thread closes it, not the test.
    HANDLE pipe;
    std::string data;
};

DWORD WINAPI feedSlowly(LPVOID arg)
{
    Feed *f = (Feed *)arg;
    // When the reader opened the pipe before this call, it returns 0 with ERROR_PIPE_CONNECTED.
    // That is a working connection, not a failure.
    if (!ConnectNamedPipe(f->pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    size_t at = 0, step = 1;
    while (at < f->data.size()) {
        // Pieces of 97, 194, 291 bytes and so on, which do not line up with the copy's blocks. If
        // every write is taken whole, the 56th piece carries the last 620 of the 150000 bytes.
        size_t n = std::min(f->data.size() - at, 97 * step++);   // uneven pieces
        DWORD w = 0;
        if (!WriteFile(f->pipe, f->data.data() + at, (DWORD)n, &w, NULL)) break;
        at += w;
        Sleep(step % 5 == 0 ? 20 : 1);
    }
    // Waits until the reader has taken everything, so the pipe is not closed on unread data.
    FlushFileBuffers(f->pipe);
    CloseHandle(f->pipe);                     // the reader sees the end once it has read all
    return 0;
}

TEST_F(Files, ASlowlyFedSourceLosesNothing)
{
    std::string name = "\\\\.\\pipe\\qavo-feed-" + std::to_string(GetCurrentProcessId());
    Feed f;
    f.data = pattern(150000, 5);
    // Created before both the thread and the copy start, because opening the name fails while no
    // such pipe exists.
    f.pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, NULL);
    ASSERT_NE(f.pipe, INVALID_HANDLE_VALUE);
    HANDLE t = CreateThread(NULL, 0, feedSlowly, &f, 0, NULL);
    Progress p;
    EXPECT_EQ(CopyFileProgressA(name.c_str(), atA(L"fed.bin").c_str(), 0, copyProc, &p), 0u);
    // The thread uses f, which lives on this stack, so the test waits for it to end. The time
    // limit turns a stuck feeder into a failure.
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    std::string got = get(at(L"fed.bin"));
    EXPECT_EQ(got.size(), f.data.size());
    EXPECT_TRUE(got == f.data);
    EXPECT_EQ(p.total, 0u);                   // a pipe has no size
    EXPECT_EQ(p.done.back(), f.data.size());
}

TEST_F(Files, TheBlockSizeStopsGrowingAtSixteenMebibytes)
{
    // 64 MiB of a sparse source: every block doubles on a fast disk, up to the cap.
    HANDLE h = CreateFileW(at(L"big.bin").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 64ll << 20;
    ASSERT_TRUE(SetFilePointerEx(h, end, NULL, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    Progress p;
    EXPECT_EQ(CopyFileProgressA(atA(L"big.bin").c_str(), atA(L"copy.bin").c_str(), 0, copyProc, &p), 0u);
    uint64_t size = 0, biggest = 0;
    EXPECT_EQ(GetFileSize64W(at(L"copy.bin").c_str(), &size), 0u);
    EXPECT_EQ(size, 64ull << 20);
    // The difference between neighbouring counts is what was copied between two calls, which makes
    // the block size visible from outside.
    for (size_t i = 1; i < p.done.size(); i++) biggest = std::max(biggest, p.done[i] - p.done[i - 1]);
    // Only the upper limit is checked, 16777216 bytes. On a slow disk the blocks may stay smaller,
    // and the test still passes.
    EXPECT_LE(biggest, 16ull << 20);
    EXPECT_EQ(p.done.back(), 64ull << 20);
}

}  // namespace
