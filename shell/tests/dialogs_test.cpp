// The file-exists question and the settings dialog with the real main window in this process:
// a real download whose target exists, the question's buttons, the save-as box driven by its
// controls from a second thread, and the proxy page committing into the environment.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include <process.h>
#include <stdlib.h>
#include <string>
#include <functional>
#include <vector>

namespace {

// Runs a function on a second thread while the GUI thread pumps (modal loops included).
class Driver {
public:
    // fn_ is moved into place before the body starts the thread, so Run finds a complete function.
    // The driver keeps a pointer to this object, which is why the object has to outlive the
    // thread.
    explicit Driver(std::function<void()> fn) : fn_(std::move(fn))
    {
        thread_ = (HANDLE)_beginthreadex(NULL, 0, Run, this, 0, NULL);
    }
    // Joining here keeps the function's by-reference captures alive until the thread is done, also
    // when a failed ASSERT leaves the scope early.
    ~Driver() { Join(); }
    void Join()
    {
        // A second call finds NULL and returns at once, so an explicit Join() followed by the
        // destructor is fine.
        if (!thread_) return;
        // The GUI thread keeps dispatching so the driver's sends are answered.
        while (MsgWaitForMultipleObjects(1, &thread_, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) Pump(0);
        CloseHandle(thread_);
        // Marks the thread as joined, so the handle is closed just once.
        thread_ = NULL;
    }
private:
    static unsigned __stdcall Run(void *self)
    {
        static_cast<Driver *>(self)->fn_();
        return 0;
    }
    std::function<void()> fn_;
    HANDLE thread_;
};

// Polls from a driver thread until find() gives a window (at most ms milliseconds).
HWND WaitFor(const std::function<HWND()> &find, DWORD ms = 20000)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND w = find();
        if (w) return w;
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and
        // a current count of 0x10 give 32 ms.
        if (GetTickCount() - start > ms) return NULL;
        Sleep(20);
    }
}

// Criteria and result of one enumeration, passed through the LPARAM of FindOwned. A NULL owner
// matches a dialog of any owner, and found stays NULL when nothing matches.
struct OwnedSearch {
    HWND owner;
    const wchar_t *title;  // NULL: any
    HWND found;
};

BOOL CALLBACK FindOwned(HWND w, LPARAM lp)
{
    OwnedSearch *s = (OwnedSearch *)lp;
    wchar_t cls[64] = L"", title[128] = L"";
    GetClassNameW(w, cls, 64);
    // For a window of the same process this sends WM_GETTEXT to its thread, so a call from a
    // driver thread is answered only while the GUI thread dispatches messages.
    GetWindowTextW(w, title, 128);
    // #32770 is the window class of standard dialogs, which message boxes and the common file box
    // have as well. Invisible ones are passed over, so a driver does not act on a box before it is
    // shown.
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w) && (!s->owner || GetWindow(w, GW_OWNER) == s->owner) &&
        (!s->title || wcscmp(title, s->title) == 0)) {
        s->found = w;
        // FALSE ends the enumeration, so the first match wins.
        return FALSE;
    }
    return TRUE;
}

// A visible dialog of the GUI thread owned by owner (and with that title, when given).
HWND OwnedDialog(DWORD guiThread, HWND owner, const wchar_t *title = NULL)
{
    OwnedSearch s = {owner, title, NULL};
    EnumThreadWindows(guiThread, FindOwned, (LPARAM)&s);
    return s.found;
}

// Works from either thread, since the system carries WM_GETTEXT across threads of one process. The
// result is cut at 1023 characters, and a NULL window gives an empty string because buf starts
// empty.
std::wstring Text(HWND w)
{
    wchar_t buf[1024] = L"";
    SendMessageW(w, WM_GETTEXT, 1024, (LPARAM)buf);
    return buf;
}

// The file-name field of a save-as box: the combo box of the explorer style or the edit.
HWND SaveAsNameField(HWND box)
{
    HWND f = GetDlgItem(box, 0x47c);
    if (f) {
        // The text sits in the edit inside the combo box. The combo itself is used when it has no
        // direct Edit child.
        HWND edit = FindWindowExW(f, NULL, L"Edit", NULL);
        return edit ? edit : f;
    }
    return GetDlgItem(box, 0x480);
}

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One main window serves the whole suite, so tasks and settings a test leaves behind are
        // seen by the next one.
        ASSERT_TRUE(OpenMainWindow(true));
        ShowWindow(hMainWnd, SW_SHOW);
        Pump(200);
    }
    static void TearDownTestSuite() { CloseMainWindow(); }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave its question open. It is removed here
        // because StartUntilQuestion and the NULL checks rely on hModelessDlg belonging to the
        // current test.
        if (hModelessDlg) DestroyWindow(hModelessDlg);
        hModelessDlg = NULL;
    }


    static std::wstring Cell(HTXITEM item, int column) { return TaskCell(item, column); }

    // A listed stopped task with a row, a URL and a target path.
    static LDB *AddTask(const std::string &url, const std::wstring &path)
    {
        LDB *p = AddTaskRow(url.c_str());
        // The extra element is for the terminator that wcscpy writes.
        p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (path.size() + 1) * sizeof(wchar_t));
        wcscpy(p->sPath, path.c_str());
        return p;
    }

    // A kit file of the given size; its URL in *url.
    static std::string ServedFile(const wchar_t *name, size_t size, std::string *url)
    {
        std::wstring www = WinPathOfEnv("QAVO_WWW");
        const char *http = getenv("QAVO_HTTP");
        if (!http || www.empty()) return "";
        // The result is not looked at because the folder usually exists after the first call. If
        // it really could not be made, WriteBytes below fails.
        CreateDirectoryW((www + L"\\dlgtest").c_str(), NULL);
        std::string body(size, '\0');
        // i * 13 alone would repeat every 256 bytes. The i / 509 term shifts the pattern: byte 256
        // is 0 but byte 512 is 1, so data stored at a wrong offset can show up in a comparison.
        for (size_t i = 0; i < size; i++) body[i] = (char)(i * 13 + i / 509);
        if (!WriteBytes(www + L"\\dlgtest\\" + name, body)) return "";
        char narrow[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, MAX_PATH, NULL, NULL);
        *url = std::string(http) + "/dlgtest/" + narrow;
        return body;
    }

    // Starts a task and pumps until the question about its existing target is open.
    static bool StartUntilQuestion(LDB *p)
    {
        cfStartLDB(&CommStruct, p, 0);
        // Comparing the task as well as the handle keeps a question about some other task from
        // being taken for this one.
        return PumpUntil([&] { return hModelessDlg != NULL && iddFileExistsTask() == p; }, 30000);
    }
};

TEST_F(Dialogs, ExistingTargetAsksAndEnterIsTheRenameButton)
{
    std::string url;
    std::string body = ServedFile(L"exists.bin", 70000, &url);
    ASSERT_FALSE(body.empty()) << "needs the server kit";
    TempDir dir(L"fe");
    ASSERT_TRUE(WriteBytes(dir.file(L"exists.bin"), "the user's own file"));
    // Only the folder is given, so the clash with the user's file comes up once the download has
    // its file name.
    LDB *p = AddTask(url, dir.path() + L"\\");
    ASSERT_TRUE(StartUntilQuestion(p)) << "state " << (int)p->state;
    HWND q = hModelessDlg;

    EXPECT_EQ(Text(q), L"Подтверждение " + Widen(url));
    EXPECT_EQ(Text(GetDlgItem(q, IDC_FE_TEXT)),
              L"Файл с именем " + dir.file(L"exists.bin") + L" уже существует на диске!");
    // The high word tells whether the dialog has a default button, the low word gives its id.
    LRESULT def = SendMessageW(q, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(def), DC_HASDEFID);
    EXPECT_EQ(LOWORD(def), IDC_FE_RENAME);
    EXPECT_EQ(GetFocus(), GetDlgItem(q, IDC_FE_RENAME));
    // Two buttons with the default look would mislead the user about what Enter does, so the style
    // of the replace button is checked too.
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(q, IDC_FE_REPLACE), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_EQ(Cell(p->item, 1), L"Ошибка");

    // Enter goes to the rename button: the save-as box opens with the proposal, and its
    // cancel leaves the question open and the user's file as it was.
    wchar_t before[MAX_PATH], after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    std::wstring proposal;
    DWORD gui = GetCurrentThreadId();
    {
        // The driver has to run before Enter is handled below, because that call does not return
        // while the save-as box is open.
        Driver d([&] {
            HWND box = WaitFor([&] { return OwnedDialog(gui, q); });
            if (!box) return;
            proposal = Text(SaveAsNameField(box));
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        });
        MSG m = {GetFocus(), WM_KEYDOWN, VK_RETURN, 0};
        // The key is handed straight to the dialog manager, which turns Enter into a command for
        // the default button. This tests the real keyboard path and not just the button's handler.
        IsDialogMessageW(q, &m);
        // proposal is written on the driver thread, so it may be read only after this.
        d.Join();
    }
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_EQ(proposal, L"exists(0).bin");
    EXPECT_STREQ(before, after);
    EXPECT_EQ(hModelessDlg, q);
    // State 0 is a stopped task: the cancelled box has neither queued nor started it.
    EXPECT_EQ(p->state, 0);
    EXPECT_EQ(ReadBytes(dir.file(L"exists.bin")), "the user's own file");

    // "Отмена" leaves the task stopped with its error and frees the slot.
    SendMessageW(q, WM_COMMAND, IDCANCEL, 0);
    // The command was sent, not posted, so the question has already closed itself when this line
    // runs.
    EXPECT_EQ(hModelessDlg, nullptr);
    EXPECT_EQ(iddFileExistsTask(), nullptr);
    // Gives late messages time to arrive, so an unwanted restart or a changed row would be seen by
    // the next checks.
    Pump(300);
    EXPECT_EQ(p->state, 0);
    EXPECT_EQ(Cell(p->item, 1), L"Ошибка");

    // The next failure asks again; "Заменить" queues the task (the row says so while no
    // place is free) and replaces the file with the server's bytes.
    ASSERT_TRUE(StartUntilQuestion(p));
    const int16_t maxLoads = Settings.MaxLoads;
    // With no load allowed the task is held in the queue. Otherwise it could already be past
    // LDBS_QUEUED when the state is read.
    __atomic_store_n(&Settings.MaxLoads, (int16_t)0, __ATOMIC_RELAXED);
    SendMessageW(hModelessDlg, WM_COMMAND, IDC_FE_REPLACE, 0);
    EXPECT_EQ(hModelessDlg, nullptr);
    EXPECT_EQ(p->state, LDBS_QUEUED);
    // The row is waited for separately because its text may follow the task's state with a delay.
    EXPECT_TRUE(PumpUntil([&] { return Cell(p->item, 1) == L"Ожидает"; }, 5000)) << "the row of a queued task";
    __atomic_store_n(&Settings.MaxLoads, maxLoads, __ATOMIC_RELAXED);
    // The wake comes after the limit is restored, so the queue is looked at again with a free
    // place.
    cfWakeCommThread(&CommStruct);
    ASSERT_TRUE(PumpUntil([&] { return p->state == LDBS_COMPLETE && Cell(p->item, 1) == L"Готово"; }, 30000));
    EXPECT_EQ(ReadBytes(dir.file(L"exists.bin")), body);
}

TEST_F(Dialogs, RenameSavesUnderTheChosenNameAndShowsIt)
{
    std::string url;
    std::string body = ServedFile(L"rename.bin", 50000, &url);
    ASSERT_FALSE(body.empty()) << "needs the server kit";
    TempDir dir(L"fr");
    ASSERT_TRUE(WriteBytes(dir.file(L"rename.bin"), "keep me"));
    LDB *p = AddTask(url, dir.path() + L"\\");
    ASSERT_TRUE(StartUntilQuestion(p));
    HWND q = hModelessDlg;
    std::wstring chosen = dir.file(L"renamed.bin");
    wchar_t before[MAX_PATH], after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    DWORD gui = GetCurrentThreadId();
    {
        Driver d([&] {
            // Matching on q as the owner makes sure this is the box the question opened and not
            // some other dialog.
            HWND box = WaitFor([&] { return OwnedDialog(gui, q); });
            if (!box) return;
            // A full path is entered, so the result does not depend on the folder the box happens
            // to show.
            SendMessageW(SaveAsNameField(box), WM_SETTEXT, 0, (LPARAM)chosen.c_str());
            // Posted, so the driver does not have to wait while the box closes and the question
            // acts on the answer.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        PostMessageW(q, WM_COMMAND, IDC_FE_RENAME, 0);
        // The posted command is dispatched from inside Join(), and the box's modal loop runs
        // within that dispatch. Join() therefore returns only after the box has closed and the
        // rename handler is through, which the check of hModelessDlg below needs.
        d.Join();
    }
    EXPECT_EQ(hModelessDlg, nullptr);
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_STREQ(before, after);  // the box leaves the process's current folder alone
    ASSERT_TRUE(PumpUntil([&] { return p->state == LDBS_COMPLETE && Cell(p->item, 1) == L"Готово"; }, 30000))
        << "state " << (int)p->state;
    // The first column changes to the full chosen path, while the file that caused the question
    // keeps its content.
    EXPECT_EQ(Cell(p->item, 0), chosen);
    EXPECT_EQ(ReadBytes(chosen), body);
    EXPECT_EQ(ReadBytes(dir.file(L"rename.bin")), "keep me");
}

TEST_F(Dialogs, RenameProposals)
{
    TempDir dir(L"fp");
    std::wstring longName(240, L'n');
    // An existing number is counted up and otherwise (0) goes before the extension. The
    // 240-character name makes 247 characters with its number and still fits. The last name has
    // 259 characters and would need 262, more than MAX_PATH (260).
    const struct { std::wstring name, proposal; } rows[] = {
        {L"a.zip", L"a(0).zip"},
        {L"a(3).zip", L"a(4).zip"},
        {L"noext", L"noext(0)"},
        {longName + L".bin", longName + L"(0).bin"},
        {std::wstring(255, L'x') + L".bin", L""},  // no room for the number: no proposal cut short
    };
    DWORD gui = GetCurrentThreadId();
    for (const auto &r : rows) {
        // The task is never started, so neither the server nor the target file has to exist.
        LDB *p = AddTask("http://127.0.0.1:1/x", dir.path() + L"\\" + r.name);
        // The question is created directly with the task as its parameter. hModelessDlg is then
        // set by hand, so TearDown can find the window if a check fails.
        hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS), hMainWnd,
                                          iddFileExistsProc, (LPARAM)p);
        ASSERT_NE(hModelessDlg, nullptr);
        HWND q = hModelessDlg;
        // A marker that no real proposal equals, so a box that never came is not mistaken for an
        // empty proposal.
        std::wstring proposal = L"<no box>";
        bool sawBox = false;
        {
            Driver d([&] {
                HWND box = WaitFor([&] { return OwnedDialog(gui, q); });
                if (!box) return;
                sawBox = true;
                proposal = Text(SaveAsNameField(box));
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            });
            PostMessageW(q, WM_COMMAND, IDC_FE_RENAME, 0);
            d.Join();
        }
        ASSERT_TRUE(sawBox);
        // For the name without room, an empty field and the unchanged name are both accepted. What
        // must not appear is a shortened name.
        if (r.proposal.empty())
            EXPECT_TRUE(proposal.empty() || proposal == r.name) << proposal.size();
        else
            EXPECT_EQ(proposal, r.proposal);
        EXPECT_EQ(p->state, 0);
        EXPECT_EQ(hModelessDlg, q);  // a cancelled box keeps the question
        // The question is still open after the cancel and has to go before the next row makes its
        // own.
        DestroyWindow(q);
        hModelessDlg = NULL;
    }
}

TEST_F(Dialogs, ButtonsChangeNothingForATaskThatMovedOn)
{
    TempDir dir(L"fm");
    // No queued task may start while this runs: the restarted task stays queued.
    const int16_t maxLoads = Settings.MaxLoads;
    __atomic_store_n(&Settings.MaxLoads, (int16_t)0, __ATOMIC_RELAXED);
    const int ids[] = {IDC_FE_REPLACE, IDC_FE_RENAME};
    for (int id : ids) {
        // Variant 0 puts the task back into the queue behind the question's back, variant 1 takes
        // it out of the list. Each is tried with both buttons, which gives four runs.
        for (int variant = 0; variant < 2; variant++) {
            LDB *p = AddTask("http://127.0.0.1:1/x", dir.file(L"moved.bin"));
            hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS), hMainWnd,
                                              iddFileExistsProc, (LPARAM)p);
            ASSERT_NE(hModelessDlg, nullptr);
            // Kept as a pointer: the later comparison also notices a new buffer that holds the
            // same text.
            wchar_t *path = p->sPath;
            if (variant == 0) {
                // The state is changed under the list lock because other threads work on the
                // listed tasks.
                cfLockList(&CommStruct);
                p->state = LDBS_QUEUED;  // restarted meanwhile
                cfUnlockList(&CommStruct);
            } else {
                // The checks below still read p, so the test relies on this form of removal
                // leaving the task's memory in place.
                ASSERT_EQ(cfRemoveLDB(&CommStruct, p, 0), 0);  // taken out of the list
            }
            HWND q = hModelessDlg;
            bool boxOpened = false;
            {
                // No save-as box may open; one that does is cancelled and counted.
                DWORD gui = GetCurrentThreadId();
                Driver d([&] {
                    // No box is the expected outcome, so the whole second is waited out in each
                    // run. That is why the limit is far below the default 20 seconds.
                    HWND box = WaitFor([&] { return OwnedDialog(gui, q); }, 1000);
                    if (!box) return;
                    boxOpened = true;
                    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                });
                // If a box did open, this call would block until the driver cancels it, so
                // boxOpened is settled after the join in either case.
                SendMessageW(q, WM_COMMAND, id, 0);
                d.Join();
            }
            EXPECT_FALSE(boxOpened) << id << " " << variant;
            EXPECT_EQ(hModelessDlg, nullptr) << id << " " << variant;
            // Neither the overwrite flag nor the path may change, as the task now belongs to
            // whoever restarted or removed it.
            EXPECT_FALSE(p->flags & LDBF_OVERWRITE);
            EXPECT_EQ(p->sPath, path);
            EXPECT_EQ(p->state, variant == 0 ? LDBS_QUEUED : LDBS_UNLISTED);
            if (variant == 0) {
                cfLockList(&CommStruct);
                // Back to stopped, so that restoring MaxLoads at the end does not start a leftover
                // queued task.
                p->state = 0;
                cfUnlockList(&CommStruct);
            }
        }
    }
    __atomic_store_n(&Settings.MaxLoads, maxLoads, __ATOMIC_RELAXED);
}

// ---- the settings dialog ----

std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "<unset>";
}

// With the Windows runtime, "name=" without a value removes the variable, so NULL and an empty
// string both unset it.
void PutEnv(const char *name, const char *value)
{
    std::string e = std::string(name) + "=" + (value ? value : "");
    _putenv(e.c_str());
}

struct SettingsPage {
    HWND dlg, page;
};

// Opens the settings dialog, lets act() work on it from a driver thread, and returns when the
// dialog has ended.
void RunSettings(const std::function<void(SettingsPage)> &act)
{
    DWORD gui = GetCurrentThreadId();
    Driver d([&] {
        HWND dlg = WaitFor([&] { return OwnedDialog(gui, hMainWnd, L"Настройки"); });
        if (!dlg) return;
        // Just after opening, the proxy page is the only child dialog, because the plug-ins page
        // is made when its tab is first shown.
        HWND page = WaitFor([&] { return FindWindowExW(dlg, NULL, L"#32770", NULL); });
        act({dlg, page});
    });
    DialogBoxParamW(hAppInstance, MAKEINTRESOURCEW(IDD_SETTINGS), hMainWnd, iddSettingsProc, 0);
    d.Join();
}

// Relies on the resource ids: the port field has the id that follows its address field.
void SetSlot(HWND page, int addrId, DWORD ip, const wchar_t *port)
{
    SendMessageW(GetDlgItem(page, addrId), IPM_SETADDRESS, 0, ip);
    SendMessageW(GetDlgItem(page, addrId + 1), WM_SETTEXT, 0, (LPARAM)port);
}

TEST_F(Dialogs, SettingsTabsAndPages)
{
    std::wstring tabs[2];
    int pages = 0;
    RunSettings([&](SettingsPage s) {
        HWND tab = GetDlgItem(s.dlg, IDC_SETTABS);
        for (int i = 0; i < 2; i++) {
            wchar_t buf[64] = L"";
            TCITEMW it = {};
            it.mask = TCIF_TEXT;
            it.pszText = buf;
            it.cchTextMax = 64;
            SendMessageW(tab, TCM_GETITEMW, i, (LPARAM)&it);
            tabs[i] = buf;
        }
        // The second tab makes its page on first show; the proxy page is hidden then.
        SendMessageW(tab, TCM_SETCURSEL, 1, 0);
        // TCM_SETCURSEL moves the selection without telling the parent, so the notification a
        // mouse click would cause is sent by hand. hdr may live on this stack because the send
        // returns only after it has been handled.
        NMHDR hdr = {tab, IDC_SETTABS, (UINT)TCN_SELCHANGE};
        SendMessageW(s.dlg, WM_NOTIFY, IDC_SETTABS, (LPARAM)&hdr);
        HWND w = NULL;
        while ((w = FindWindowExW(s.dlg, w, L"#32770", NULL))) pages++;
        // The tab control's user data holds the page that is now shown.
        HWND plugins = (HWND)GetWindowLongPtrW(tab, GWLP_USERDATA);
        EXPECT_TRUE(plugins && IsWindowVisible(plugins) && GetDlgItem(plugins, IDC_RESCAN));
        EXPECT_FALSE(IsWindowVisible(s.page));
        PostMessageW(s.dlg, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(tabs[0], L"Прокси");
    EXPECT_EQ(tabs[1], L"Плагины");
    EXPECT_EQ(pages, 2);
}

TEST_F(Dialogs, ProxyPageCommits)
{
    // Settings is shared by the whole process, so the mode is put back at the end. The values seen
    // in these tests are 0 for direct, 1 for the system's proxy and 2 for manual addresses.
    const int8_t savedMode = Settings.ProxyMoode;
    // Direct connection removes all four variables, also inherited ones.
    PutEnv("http_proxy", "10.0.0.1:3128");
    PutEnv("https_proxy", "10.0.0.1:3128");
    PutEnv("ftp_proxy", "10.0.0.2:21");
    PutEnv("all_proxy", "10.0.0.3:1080");
    Settings.ProxyMoode = 2;
    bool enabled = false;
    std::wstring shownPort;
    RunSettings([&](SettingsPage s) {
        enabled = IsWindowEnabled(GetDlgItem(s.page, IDC_PROXYHTTP)) != 0;
        shownPort = Text(GetDlgItem(s.page, IDC_PROXYFTP + 1));
        SendMessageW(GetDlgItem(s.page, IDC_MODEDIRECT), BM_CLICK, 0, 0);
        PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(enabled);
    EXPECT_EQ(shownPort, L"21");
    EXPECT_EQ(Settings.ProxyMoode, 0);
    for (const char *v : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"}) EXPECT_EQ(Env(v), "<unset>") << v;

    // Manual addresses: HTTP goes into http_proxy and https_proxy; an empty slot is removed.
    Settings.ProxyMoode = 2;
    // The direct mode above removed this variable. It is set again so that its removal through the
    // emptied slot can be seen.
    PutEnv("ftp_proxy", "10.0.0.2:21");
    RunSettings([&](SettingsPage s) {
        SetSlot(s.page, IDC_PROXYHTTP, MAKEIPADDRESS(127, 0, 0, 9), L"8080");
        // Only the address is cleared and the port field keeps its 21. A slot without an address
        // counts as empty all the same.
        SendMessageW(GetDlgItem(s.page, IDC_PROXYFTP), IPM_CLEARADDRESS, 0, 0);
        PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(Settings.ProxyMoode, 2);
    EXPECT_EQ(Env("http_proxy"), "127.0.0.9:8080");
    EXPECT_EQ(Env("https_proxy"), "127.0.0.9:8080");
    EXPECT_EQ(Env("ftp_proxy"), "<unset>");

    // Cancel after changing the mode changes nothing.
    RunSettings([&](SettingsPage s) {
        SendMessageW(GetDlgItem(s.page, IDC_MODEDIRECT), BM_CLICK, 0, 0);
        PostMessageW(s.dlg, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Settings.ProxyMoode, 2);
    EXPECT_EQ(Env("http_proxy"), "127.0.0.9:8080");

    // A proxy the fields cannot show survives an untouched OK, and goes when its slot is edited.
    PutEnv("http_proxy", "http://proxy.example:3128");
    RunSettings([&](SettingsPage s) { PostMessageW(s.dlg, WM_COMMAND, IDOK, 0); });
    EXPECT_EQ(Env("http_proxy"), "http://proxy.example:3128");
    RunSettings([&](SettingsPage s) {
        SetSlot(s.page, IDC_PROXYHTTP, MAKEIPADDRESS(127, 0, 0, 7), L"81");
        PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(Env("http_proxy"), "127.0.0.7:81");
    Settings.ProxyMoode = savedMode;
}

TEST_F(Dialogs, ASystemProxyWithoutPortIsLeftOutNotRefused)
{
    // The user's Internet settings (this prefix's): a proxy with port 0.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                              0, NULL, 0, KEY_READ | KEY_WRITE, NULL, &key, NULL), ERROR_SUCCESS);
    // size goes in as the buffer's size and comes back as the size of the value read.
    DWORD oldEnable = 0, size = sizeof(oldEnable);
    bool hadEnable = RegQueryValueExW(key, L"ProxyEnable", NULL, NULL, (BYTE *)&oldEnable, &size) == ERROR_SUCCESS;
    wchar_t oldServer[512] = L"";
    // One character is held back, so text stored without a terminator is still ended by the
    // zero-filled buffer.
    DWORD serverSize = sizeof(oldServer) - sizeof(wchar_t);
    bool hadServer = RegQueryValueExW(key, L"ProxyServer", NULL, NULL, (BYTE *)oldServer, &serverSize) == ERROR_SUCCESS;
    DWORD one = 1;
    const wchar_t server[] = L"127.0.0.8:0";
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, (const BYTE *)&one, sizeof(one));
    // sizeof includes the terminator, as REG_SZ data requires: 12 characters, 24 bytes.
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, (const BYTE *)server, sizeof(server));

    const int8_t savedMode = Settings.ProxyMoode;
    Settings.ProxyMoode = 0;
    // A value left from before, so its removal shows that the page really committed.
    PutEnv("http_proxy", "127.0.0.5:8000");
    bool box = false, ended = false;
    DWORD gui = GetCurrentThreadId();
    RunSettings([&](SettingsPage s) {
        SendMessageW(GetDlgItem(s.page, IDC_MODESYSTEM), BM_CLICK, 0, 0);
        PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
        // A refusal would appear as a message box titled "Qavo". None is expected, hence the short
        // limit.
        HWND b = WaitFor([&] { return OwnedDialog(gui, NULL, L"Qavo"); }, 1500);
        box = b != NULL;
        if (b) PostMessageW(b, WM_COMMAND, IDOK, 0);
        // The wait succeeds once the dialog's handle is no longer a window. The old handle is
        // returned merely as a non-NULL signal.
        ended = WaitFor([&] { return IsWindow(s.dlg) ? NULL : s.dlg; }, 5000) != NULL;
        // Closes a dialog that refused the OK, so the test fails with a message and does not hang
        // in DialogBoxParamW.
        if (!ended) PostMessageW(s.dlg, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_FALSE(box);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Settings.ProxyMoode, 1);
    EXPECT_EQ(Env("http_proxy"), "<unset>");

    // A value that existed gets its old data back, and one this test introduced is deleted, so the
    // user's proxy settings do not stay changed.
    if (hadEnable) RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, (const BYTE *)&oldEnable, sizeof(oldEnable));
    else RegDeleteValueW(key, L"ProxyEnable");
    if (hadServer) RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, (const BYTE *)oldServer, (DWORD)(wcslen(oldServer) + 1) * sizeof(wchar_t));
    else RegDeleteValueW(key, L"ProxyServer");
    RegCloseKey(key);
    Settings.ProxyMoode = savedMode;
}

TEST_F(Dialogs, ProxyPageRefusesPortsOutOfRange)
{
    const int8_t savedMode = Settings.ProxyMoode;
    Settings.ProxyMoode = 2;
    PutEnv("http_proxy", "127.0.0.5:8000");
    // One port above 65535, the zero port and a missing port. 70000 has five digits, so the
    // field's length limit alone does not stop it.
    const wchar_t *ports[] = {L"70000", L"0", L""};
    for (const wchar_t *port : ports) {
        bool refused = false, stayed = false;
        std::wstring limit;
        DWORD gui = GetCurrentThreadId();
        RunSettings([&](SettingsPage s) {
            HWND portEdit = GetDlgItem(s.page, IDC_PROXYHTTP + 1);
            SendMessageW(portEdit, WM_SETTEXT, 0, (LPARAM)L"");
            // Seven digits are typed as characters because an edit control applies its length
            // limit to typing, not to WM_SETTEXT. Of 1234567 only 12345 may remain.
            for (int i = 0; i < 7; i++) SendMessageW(portEdit, WM_CHAR, L'1' + i, 0);
            limit = Text(portEdit);
            SetSlot(s.page, IDC_PROXYHTTP, MAKEIPADDRESS(127, 0, 0, 6), port);
            PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
            HWND box = WaitFor([&] { return OwnedDialog(gui, NULL, L"Qavo"); }, 10000);
            refused = box != NULL;
            if (box) {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                // Waits until the message box is gone, so that stayed describes the dialog after
                // the refusal was answered.
                WaitFor([&] { return OwnedDialog(gui, NULL, L"Qavo") ? NULL : s.dlg; }, 10000);
            }
            stayed = IsWindow(s.dlg) && IsWindowVisible(s.dlg);
            PostMessageW(s.dlg, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_TRUE(refused) << port;
        EXPECT_TRUE(stayed) << port;
        EXPECT_EQ(limit, L"12345");
        // The refused OK must leave both the variable and the mode as they were, with nothing
        // stored halfway.
        EXPECT_EQ(Env("http_proxy"), "127.0.0.5:8000") << port;
        EXPECT_EQ(Settings.ProxyMoode, 2);
    }
    Settings.ProxyMoode = savedMode;
}

}  // namespace

namespace {

// The text of a message box: its longest static text.
std::wstring BoxText(HWND box)
{
    std::wstring best;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[32] = L"";
        GetClassNameW(c, cls, 32);
        if (_wcsicmp(cls, L"Static") != 0) continue;
        std::wstring t = Text(c);
        if (t.size() > best.size()) best = t;
    }
    return best;
}

// LB_GETTEXT is not told the buffer's size, so entries have to stay below 300 characters. An error
// count of -1 gives an empty list.
std::vector<std::wstring> ListLines(HWND list)
{
    std::vector<std::wstring> lines;
    int n = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; i++) {
        wchar_t buf[300] = L"";
        SendMessageW(list, LB_GETTEXT, i, (LPARAM)buf);
        lines.push_back(buf);
    }
    return lines;
}

std::wstring TestPluginDir()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring dir = exe;
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"plugins\\";
}

// The program folder during a test: plug-in copies, settings.ini, and the DLLs' start markers.
struct ProgramFolder {
    TempDir prog{L"progdir"};
    TempDir markers{L"markers"};
    wchar_t savedDir[MAX_PATH];
    ProgramFolder()
    {
        wcscpy(savedDir, ProgramDir);
        // ProgramDir carries a closing backslash, so file names can be appended directly.
        wcscpy(ProgramDir, (prog.path() + L"\\").c_str());
        SetEnvironmentVariableW(L"QAVO_TP_MARKERS", markers.path().c_str());
        SetEnvironmentVariableW(L"QAVO_TP_HOSTS", L"one.example two.example");
    }
    ~ProgramFolder()
    {
        wcscpy(ProgramDir, savedDir);
        SetEnvironmentVariableW(L"QAVO_TP_MARKERS", NULL);
        SetEnvironmentVariableW(L"QAVO_TP_HOSTS", NULL);
    }
    // Puts one of the test plug-ins into the program folder under a chosen name, replacing a file
    // of that name. False means the copy failed.
    bool Copy(const wchar_t *variant, const wchar_t *as)
    {
        return CopyFileW((TestPluginDir() + variant).c_str(), prog.file(as).c_str(), FALSE) != 0;
    }
    // Opens the plug-ins page, presses the rescan button, and collects the texts of the boxes
    // that follow (answered with OK) and the page's two lists.
    static void Rescan(std::vector<std::wstring> *boxes, std::vector<std::wstring> *libs,
                       std::vector<std::wstring> *hosts)
    {
        DWORD gui = GetCurrentThreadId();
        RunSettings([&](SettingsPage s) {
            HWND tab = GetDlgItem(s.dlg, IDC_SETTABS);
            SendMessageW(tab, TCM_SETCURSEL, 1, 0);
            NMHDR hdr = {tab, IDC_SETTABS, (UINT)TCN_SELCHANGE};
            SendMessageW(s.dlg, WM_NOTIFY, IDC_SETTABS, (LPARAM)&hdr);
            HWND page = (HWND)GetWindowLongPtrW(tab, GWLP_USERDATA);
            // Posted, because the click opens message boxes that this same thread has to answer. A
            // send would wait for the boxes while the boxes wait for the driver.
            PostMessageW(GetDlgItem(page, IDC_RESCAN), BM_CLICK, 0, 0);
            // Boxes come one after the other; the one with string 503 is the last.
            for (int i = 0; i < 4; i++) {
                HWND box = WaitFor([&] { return OwnedDialog(gui, NULL, L"Qavo"); }, 20000);
                if (!box) break;
                std::wstring text = BoxText(box);
                boxes->push_back(text);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                // Without this wait the next round could find the box that is just closing and
                // record its text twice.
                WaitFor([&] { return IsWindow(box) ? NULL : s.dlg; }, 10000);
                if (text.find(L"перезапустить") != std::wstring::npos) break;
            }
            *libs = ListLines(GetDlgItem(page, IDC_PLUGINLIBS));
            *hosts = ListLines(GetDlgItem(page, IDC_PLUGINHOSTS));
            PostMessageW(s.dlg, WM_COMMAND, IDOK, 0);
        });
    }
};

// Contains the word at which the loop in Rescan stops, so this message has to be the last one of a
// scan.
const wchar_t kRestart[] = L"Теперь нужно перезапустить программу для принятия изменений!";

TEST_F(Dialogs, RescanWritesThePluginsSectionAndRunsNoOtherCode)
{
    ProgramFolder f;
    TempDir &prog = f.prog;
    ASSERT_TRUE(f.Copy(L"tpa.dll", L"tpa.dll"));
    ASSERT_TRUE(f.Copy(L"tpb.dll", L"tpb.dll"));
    ASSERT_TRUE(f.Copy(L"tpt.dll", L"tpt.dll"));  // two of the three exports: not a plug-in
    // Starts like a program file but is none. The scan has to pass over it without a message of
    // its own.
    ASSERT_TRUE(WriteBytes(prog.file(L"junk.dll"), "MZ no program"));
    // The parts around the plug-ins section, byte order mark included. They have to come through
    // the rewrite unchanged.
    const std::string head = "\xEF\xBB\xBF[GENERAL]\r\nMaxLoads=3\r\n\r\n";
    const std::string tail = "[WINDOW]\r\nSizeX=500\r\n";
    ASSERT_TRUE(WriteBytes(prog.file(L"settings.ini"), head + "[PLUGINS]\r\nDomains=old\r\n\r\n" + tail));

    std::vector<std::wstring> boxes, libs, hosts;
    ProgramFolder::Rescan(&boxes, &libs, &hosts);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kRestart);
    // Only the two complete plug-ins are listed, each as file name and the plug-in's own title.
    // The hosts below match the QAVO_TP_HOSTS value, each listed once.
    EXPECT_EQ(libs, (std::vector<std::wstring>{L"tpa.dll - Тест-плагин", L"tpb.dll - TestPlugB"}));
    EXPECT_EQ(hosts, (std::vector<std::wstring>{L"one.example", L"two.example"}));
    EXPECT_FALSE(FileExists(f.markers.file(L"tpt.dll.loaded")));  // its start never ran

    std::string ini = ReadBytes(prog.file(L"settings.ini"));
    EXPECT_EQ(ini.substr(0, head.size()), head);
    EXPECT_NE(ini.find("[PLUGINS]"), std::string::npos);
    EXPECT_NE(ini.find("tpa.dll"), std::string::npos);
    EXPECT_NE(ini.find("tpb.dll"), std::string::npos);
    // The old content of the section is replaced, not added to.
    EXPECT_EQ(ini.find("Domains=old"), std::string::npos);
    EXPECT_NE(ini.find(tail), std::string::npos);
    // The running registry is not changed by the rescan.
    EXPECT_EQ(pPluginTable, nullptr);
}

TEST_F(Dialogs, RescanAddsThePluginsSectionToAFileWithoutOne)
{
    ProgramFolder f;
    ASSERT_TRUE(f.Copy(L"tpa.dll", L"tpa.dll"));
    ASSERT_TRUE(WriteBytes(f.prog.file(L"settings.ini"), "[GENERAL]\r\n"));
    std::vector<std::wstring> boxes, libs, hosts;
    ProgramFolder::Rescan(&boxes, &libs, &hosts);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kRestart);
    std::string ini = ReadBytes(f.prog.file(L"settings.ini"));
    // rfind with position 0 tests for a prefix. The old content must still come first, and a byte
    // order mark in front of it is accepted.
    EXPECT_EQ(ini.rfind("[GENERAL]\r\n", 0) == 0 || ini.rfind("\xEF\xBB\xBF[GENERAL]\r\n", 0) == 0, true) << ini;
    EXPECT_NE(ini.find("[PLUGINS]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("tpa.dll"), std::string::npos) << ini;
}

TEST_F(Dialogs, RescanWithoutSettingsFileSaysSo)
{
    ProgramFolder f;
    ASSERT_TRUE(f.Copy(L"tpa.dll", L"tpa.dll"));
    std::vector<std::wstring> boxes, libs, hosts;
    ProgramFolder::Rescan(&boxes, &libs, &hosts);
    // The failed write is reported first, and the restart message follows all the same. The page
    // still lists the plug-in it found.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], L"Не удалось записать конфиг файл.\nПроверь наличие и правильность его формата!");
    EXPECT_EQ(boxes[1], kRestart);
    EXPECT_EQ(libs, (std::vector<std::wstring>{L"tpa.dll - Тест-плагин"}));
    EXPECT_FALSE(FileExists(f.prog.file(L"settings.ini")));  // never created
}

}  // namespace
