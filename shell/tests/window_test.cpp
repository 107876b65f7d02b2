// The real main window in this process under Xvfb: its menu, toolbar, task columns and
// console; the MaxLoads menu; the engine messages' texts on real rows; the progress strip's
// pixels; the console's Ctrl+C; Ctrl+I in the task tree; and real downloads through the
// engine from the server kit.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(OpenMainWindow(true));
        ShowWindow(hMainWnd, SW_SHOW);
        UpdateWindow(hMainWnd);
        Pump(100);
    }
    static void TearDownTestSuite() { CloseMainWindow(); }

    static HWND Tree() { return GetDlgItem(hMainWnd, IDC_TASKTREE); }
    static HWND Toolbar() { return GetDlgItem(hMainWnd, IDC_TOOLBAR); }
    static HWND Console() { return GetDlgItem(hMainWnd, IDC_CONSOLE); }

    static std::wstring Cell(HTXITEM item, int column) { return TaskCell(item, column); }

    // A listed idle task with a row, as the task insertion makes one.
    static LDB *AddTask(const char *url = NULL) { return AddTaskRow(url); }

    // Gives a task its target (a folder ending in a backslash, or a full path).
    static void SetTarget(LDB *p, const std::wstring &target)
    {
        p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (target.size() + 1) * sizeof(wchar_t));
        wcscpy(p->sPath, target.c_str());
    }

    static std::wstring SizeText(uint64_t v)
    {
        wchar_t t[TEXTBUF];
        FormatSizeText(v, t, TEXTBUF);
        return t;
    }
};

std::wstring MenuText(HMENU menu, UINT id, UINT flags)
{
    wchar_t buf[128] = L"";
    GetMenuStringW(menu, id, buf, 128, flags);
    return buf;
}

TEST_F(MainWindow, TheGridFindsItsStateIconsInTheProgram)
{
    // The task tree and the plug-ins' chapter trees draw buttons and check boxes with these.
    for (const wchar_t *name : {L"icn+", L"icn-", L"icnU", L"icnS"}) {
        HICON icon = (HICON)LoadImageW(hAppInstance, name, IMAGE_ICON, 16, 16, 0);
        EXPECT_NE(icon, nullptr);
        if (icon) DestroyIcon(icon);
    }
}

TEST_F(MainWindow, MenuToolbarColumnsAndConsole)
{
    HMENU bar = GetMenu(hMainWnd);
    ASSERT_NE(bar, nullptr);
    const wchar_t *popups[] = {L"Файл", L"Закачка", L"Настройки", L"?"};
    ASSERT_EQ(GetMenuItemCount(bar), 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(MenuText(bar, i, MF_BYPOSITION), popups[i]);
    const struct { UINT id; const wchar_t *text; } items[] = {
        {40003, L"Выход"},           {40005, L"Добавить закачку \t(INS)"}, {40006, L"Запустить\t(R)"},
        {40007, L"Остановить\t(S)"}, {40008, L"Удалить \t(DEL)"},           {40009, L"Копировать URL"},
        {40010, L"Настройка"},       {40017, L"1"}, {40026, L"10"},          {40011, L"Справка"},
        {40012, L"О программе"},
    };
    for (const auto &it : items) EXPECT_EQ(MenuText(bar, it.id, MF_BYCOMMAND), it.text) << it.id;
    EXPECT_EQ(MenuText(GetSubMenu(bar, 2), 1, MF_BYPOSITION), L"Одновременоо закачек");

    const struct { int image, command; bool sep; } buttons[] = {
        {0, 40005, 0}, {1, 40006, 0}, {2, 40007, 0}, {3, 40008, 0}, {0, 0, 1}, {4, 11, 0},
        {5, 6, 0},     {0, 0, 1},     {10, 0, 0},    {Settings.MaxLoads + 12, 40000, 0}, {10, 0, 1},
    };
    ASSERT_EQ(SendMessageW(Toolbar(), TB_BUTTONCOUNT, 0, 0), 11);
    for (int i = 0; i < 11; i++) {
        TBBUTTON b = {};
        ASSERT_TRUE(SendMessageW(Toolbar(), TB_GETBUTTON, i, (LPARAM)&b));
        EXPECT_EQ(b.fsStyle & TBSTYLE_SEP, buttons[i].sep ? TBSTYLE_SEP : 0) << i;
        if (buttons[i].sep && i < 10) continue;
        EXPECT_EQ(b.iBitmap, buttons[i].image) << i;
        EXPECT_EQ(b.idCommand, buttons[i].command) << i;
    }

    const wchar_t *titles[] = {L"Имя файла", L"Состояние", L"Размер", L"Закачано", L"Скорость", L"URL"};
    const int widths[] = {200, 90, 80, 80, 80, 80};
    for (int c = 0; c < 6; c++) {
        wchar_t buf[64] = L"";
        TXCOLUMN col = {TXCF_TEXT | TXCF_WIDTH, 0, buf, sizeof(buf)};
        ASSERT_TRUE(SendMessageW(Tree(), TXM_GETCOLUMN, c, (LPARAM)&col)) << c;
        EXPECT_STREQ(buf, titles[c]);
        EXPECT_EQ(col.cx, widths[c]);
    }
    TXCOLUMN none = {TXCF_WIDTH, 0, NULL, 0};
    EXPECT_FALSE(SendMessageW(Tree(), TXM_GETCOLUMN, 6, (LPARAM)&none));

    wchar_t cls[32];
    GetClassNameW(Console(), cls, 32);
    EXPECT_STREQ(cls, L"QavoConsole");
    RECT tb, tree, con;
    GetWindowRect(Toolbar(), &tb);
    GetWindowRect(Tree(), &tree);
    GetWindowRect(Console(), &con);
    EXPECT_GE(tree.top, tb.bottom);   // the tree moved below the toolbar
    EXPECT_GE(con.top, tree.bottom);
    RECT client;
    GetClientRect(hMainWnd, &client);
    MapWindowPoints(hMainWnd, NULL, (POINT *)&client, 2);
    EXPECT_LE(con.bottom, client.bottom);  // the console is whole inside the window
    EXPECT_EQ(FindWindowW(L"Qavo", L"Qavo"), hMainWnd);
}

TEST_F(MainWindow, MaxLoadsMenuRoundTrip)
{
    HMENU bar = GetMenu(hMainWnd);
    const int choices[] = {7, 10, 1, 3};
    int before = Settings.MaxLoads;
    for (int n : choices) {
        SendMessageW(hMainWnd, WM_COMMAND, 40016 + n, 0);
        EXPECT_EQ(Settings.MaxLoads, n);
        for (int k = 1; k <= 10; k++)
            EXPECT_EQ((GetMenuState(bar, 40016 + k, MF_BYCOMMAND) & MF_CHECKED) != 0, k == n) << n << " " << k;
        TBBUTTONINFOW bi = {sizeof(bi), TBIF_IMAGE};
        ASSERT_NE(SendMessageW(Toolbar(), TB_GETBUTTONINFOW, 40000, (LPARAM)&bi), -1);
        EXPECT_EQ(bi.iImage, n + 12);
    }
    SendMessageW(hMainWnd, WM_COMMAND, 40016 + before, 0);
}

TEST_F(MainWindow, StateMessagesWriteTheStatusColumn)
{
    LDB *p = AddTask();
    p->nCWDs = 2;
    ASSERT_EQ(cfAllocPeers(p), 0);
    LDB *m = AddTask();
    m->flags |= LDBF_MASTER;
    m->nChilds = 5;
    m->nRdyChilds = 2;
    const struct { LDB *task; int state; int32_t hr1; const wchar_t *text; } rows[] = {
        {p, 0, 0, L"Остановлена"},      {p, 0, HR_FILEEXISTS, L"Ошибка"},  {p, 0, 404, L"Ошибка"},
        {p, 0, HR_PARTDONE, L"Остановлена"}, {p, 1, 0, L"Ожидает"},        {p, 17, 0, L"Загрузка"},
        {p, 4, 0, L"Загрузка"},         {p, -3, 0, L"Настрой!"},           {m, 0, 0, L"2/5 Стоп"},
        {m, 2, 0, L"2/5 Загрузка"},     {m, -2, 0, L"Готово"},
    };
    for (const auto &r : rows) {
        if (r.task == p) p->pPeers[1].hr = r.hr1;
        SendMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)r.state, (LPARAM)r.task);
        EXPECT_EQ(Cell(r.task->item, 1), r.text) << r.state << " hr " << r.hr1;
    }

    // A final state refreshes size and received bytes and clears the speed.
    SetTaskCell(p->item, 4, L"9.99 Кб");
    p->dat_all = 1536;
    p->dat_recv = 1536;
    SendMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)LDBS_COMPLETE, (LPARAM)p);
    EXPECT_EQ(Cell(p->item, 1), L"Готово");
    EXPECT_EQ(Cell(p->item, 2), L"1.50 Кб");
    EXPECT_EQ(Cell(p->item, 3), L"1.50 Кб");
    EXPECT_EQ(Cell(p->item, 4), L"");
    TXITEM size = {};
    size.mask = TXIF_TEXT;
    size.hItem = p->item;
    size.column = 4;
    ASSERT_TRUE(SendMessageW(Tree(), TXM_GETITEM, 0, (LPARAM)&size));
    EXPECT_LT(size.cchTextMax, 3);  // no character at all is stored, not even a zero one

    // A message for a task that left the engine list changes nothing.
    ASSERT_EQ(cfRemoveLDB(&CommStruct, p, 0), 0);
    for (UINT msg : {UM_LOADSTATE, UM_LOADPROGRESS, UM_LOADSIZE}) {
        p->dat_all = 777;
        SendMessageW(hMainWnd, msg, 0, (LPARAM)p);
    }
    EXPECT_EQ(Cell(p->item, 1), L"Готово");
    EXPECT_EQ(Cell(p->item, 2), L"1.50 Кб");
    SendMessageW(Console(), UM_SHOWLOG, 0, (LPARAM)p);
    EXPECT_EQ(CommStruct.pCurLDB, nullptr);
    SendMessageW(Tree(), TXM_DELETEITEM, 0, (LPARAM)p->item);
    p->item = 0;
    wmFreeLDBLater(p);
    Pump(50);
}

TEST_F(MainWindow, AMessageForADeletedTaskMissesTheTaskInItsPlace)
{
    // Engine messages are still queued when their task is deleted. Its row goes, and the
    // grid may give that row's address to the next task's row: the stale messages then
    // carry a row handle that is valid again (here it is, whatever address the grid chose).
    LDB *gone = AddTask();
    gone->dat_all = 5u << 20;
    gone->dat_recv = 1u << 20;
    gone->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, 32);
    wcscpy(gone->sPath, L"C:\\gone.bin");
    HTXITEM row = gone->item;
    for (UINT msg : {UM_LOADSTATE, UM_LOADPROGRESS, UM_LOADSIZE, UM_LOADPATH})
        PostMessageW(hMainWnd, msg, msg == UM_LOADSTATE ? (WPARAM)(INT_PTR)LDBS_COMPLETE : 0, (LPARAM)gone);
    ASSERT_EQ(cfRemoveLDB(&CommStruct, gone, 0), 0);
    SendMessageW(Tree(), TXM_DELETEITEM, 0, (LPARAM)row);
    LDB *next = AddTask();
    gone->item = next->item;
    std::wstring before[5];
    for (int c = 0; c < 5; c++) before[c] = Cell(next->item, c);
    Pump(100);
    for (int c = 0; c < 5; c++) EXPECT_EQ(Cell(next->item, c), before[c]) << "column " << c;
    gone->item = 0;
    cfFreeLDB(gone);
}

TEST_F(MainWindow, AStoppedTaskThatHoldsNothingShowsNoOldSize)
{
    // The parts of a file that changed on the server were discarded when its task stopped:
    // the size and count shown for the old version go; a task holding parts keeps its texts.
    LDB *p = AddTask();
    p->dat_all = 3u << 20;
    p->dat_recv = 1u << 20;
    SendMessageW(hMainWnd, UM_LOADSIZE, 0, (LPARAM)p);
    SendMessageW(hMainWnd, UM_LOADPROGRESS, 0, (LPARAM)p);
    SendMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)LDBS_IDLE, (LPARAM)p);
    EXPECT_EQ(Cell(p->item, 2), SizeText(3u << 20));
    EXPECT_EQ(Cell(p->item, 3), SizeText(1u << 20));
    p->dat_all = 0;
    p->dat_recv = 0;
    SendMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)LDBS_IDLE, (LPARAM)p);
    EXPECT_EQ(Cell(p->item, 1), L"Остановлена");
    EXPECT_EQ(Cell(p->item, 2), L"");
    EXPECT_EQ(Cell(p->item, 3), L"");
}

TEST_F(MainWindow, ProgressMessagesWriteSizesPercentAndSpeed)
{
    LDB *p = AddTask();
    p->dat_all = 1000;
    p->dat_recv = 500;
    SendMessageW(hMainWnd, UM_LOADSIZE, 0, (LPARAM)p);
    EXPECT_EQ(Cell(p->item, 2), L"1000 ");
    SendMessageW(hMainWnd, UM_LOADPROGRESS, 0, (LPARAM)p);
    EXPECT_EQ(Cell(p->item, 1), L"50% Загрузка");
    EXPECT_EQ(Cell(p->item, 3), L"500 ");
    EXPECT_EQ(Cell(p->item, 4), L"");  // the first sample has no speed
    p->dat_recv = 600;
    SendMessageW(hMainWnd, UM_LOADPROGRESS, 0, (LPARAM)p);  // within a second: nothing
    EXPECT_EQ(Cell(p->item, 3), L"500 ");

    // A sample more than a second old: the speed of the bytes since then, in its unit.
    p->LastTime = GetTickCount() - 1500;
    p->LastRecv = 600;
    p->dat_all = 100;      // a size smaller than what arrived: at most 100%
    p->dat_recv = 600 + 3 * 1048576;
    SendMessageW(hMainWnd, UM_LOADPROGRESS, 0, (LPARAM)p);
    std::wstring speed = Cell(p->item, 4);
    EXPECT_EQ(speed.substr(speed.size() - 3), L" Мб") << speed;
    EXPECT_NEAR(_wtof(speed.c_str()), 2.0, 0.1) << speed;
    EXPECT_EQ(Cell(p->item, 1), L"100% Загрузка");
    EXPECT_EQ(Cell(p->item, 3), L"3.00 Мб");
}

TEST_F(MainWindow, ProgressStripPixels)
{
    LDB *p = AddTask();
    p->dat_all = 1000;
    p->dat_recv = 500;
    p->state = LDBS_COMPLETE;
    CommStruct.pCurLDB = p;
    PostMessageW(Toolbar(), UM_SHOWPROGRESS, 0, (LPARAM)p);
    Pump(100);
    UpdateWindow(Toolbar());
    RECT client;
    GetClientRect(Toolbar(), &client);
    SIZE buttons = {};
    SendMessageW(Toolbar(), TB_GETMAXSIZE, 0, (LPARAM)&buttons);
    int margin = (client.bottom - buttons.cy) / 2;
    RECT inner = {buttons.cx + 1, margin + 1, client.right - 1, client.bottom - margin - 1};
    ASSERT_GT(inner.right - inner.left, 40);
    int mid = (inner.top + inner.bottom) / 2, half = inner.left + (inner.right - inner.left) / 2;
    HDC dc = GetDC(Toolbar());
    EXPECT_EQ(GetPixel(dc, inner.left - 1, mid), RGB(0, 0, 0));  // the frame
    EXPECT_EQ(GetPixel(dc, inner.left + 5, mid), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(GetPixel(dc, half - 3, mid), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_NE(GetPixel(dc, half + 3, mid), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_NE(GetPixel(dc, inner.right - 5, mid), GetSysColor(COLOR_HIGHLIGHT));
    // The final state repaints the strip of the current task: its last progress is in.
    p->dat_recv = 1000;
    SendMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)LDBS_COMPLETE, (LPARAM)p);
    Pump(100);
    EXPECT_EQ(GetPixel(dc, inner.right - 5, mid), GetSysColor(COLOR_HIGHLIGHT));
    ReleaseDC(Toolbar(), dc);
    CommStruct.pCurLDB = NULL;
}

TEST_F(MainWindow, ConsoleScrollStaysInItsRange)
{
    LDB *p = AddTask();
    std::string log;
    for (int i = 0; i < 100; i++) log += "line " + std::to_string(i) + "\n";
    p->sLogText = (char *)malloc(log.size());
    memcpy(p->sLogText, log.data(), log.size());
    p->nLogText = (uint32_t)log.size();
    SendMessageW(Console(), UM_SHOWLOG, 0, (LPARAM)p);
    UpdateWindow(Console());
    int lo = 0, hi = 0;
    GetScrollRange(Console(), SB_VERT, &lo, &hi);
    ASSERT_GT(hi, 50);  // far fewer than 50 lines fit
    for (int i = 0; i < hi + 5; i++) SendMessageW(Console(), WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(GetScrollPos(Console(), SB_VERT), hi);  // the last line is at the bottom already
    for (int i = 0; i < hi + 5; i++) SendMessageW(Console(), WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(GetScrollPos(Console(), SB_VERT), 0);   // up to the first line, no further
    // Scrolled up, the log becomes one line: the range follows it back to nothing.
    p->nLogText = 7;
    SendMessageW(Console(), UM_SHOWLOG, 0, (LPARAM)p);
    UpdateWindow(Console());
    GetScrollRange(Console(), SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, 0);
    SendMessageW(Console(), UM_SHOWLOG, 0, 0);
}

std::string ClipboardText(bool *present)
{
    std::string text;
    *present = false;
    if (!OpenClipboard(NULL)) return text;
    HANDLE h = GetClipboardData(CF_TEXT);
    if (h) {
        *present = true;
        const char *p = (const char *)GlobalLock(h);
        SIZE_T n = GlobalSize(h);
        text.assign(p, strnlen(p, n));
        EXPECT_GE(n, text.size() + 1);  // terminated
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

TEST_F(MainWindow, ConsoleCopiesTheWholeLogWithCtrlC)
{
    LDB *p = AddTask();
    p->sLogText = (char *)malloc(10);
    memcpy(p->sLogText, "0123456789", 10);
    p->nLogText = 10;
    SendMessageW(Console(), UM_SHOWLOG, 0, (LPARAM)p);
    ASSERT_EQ(CommStruct.pCurLDB, p);
    BYTE keys[256], ctrl[256];
    GetKeyboardState(keys);
    memcpy(ctrl, keys, 256);
    ctrl[VK_CONTROL] = 0x80;
    const struct { bool withCtrl; uint32_t length; bool present; const char *text; } rows[] = {
        {true, 10, true, "0123456789"},
        {false, 4, true, "0123456789"},  // C alone copies nothing: the clipboard keeps its text
        {true, 0, false, ""},            // an empty log leaves the clipboard empty
    };
    for (const auto &r : rows) {
        p->nLogText = r.length;
        SetKeyboardState(r.withCtrl ? ctrl : keys);
        SendMessageW(Console(), WM_KEYDOWN, 'C', 0);
        SetKeyboardState(keys);
        bool present;
        std::string got = ClipboardText(&present);
        EXPECT_EQ(present, r.present) << r.length;
        EXPECT_EQ(got, r.text) << r.length;
    }
    SendMessageW(Console(), UM_SHOWLOG, 0, 0);
}

// A file of n bytes (byte i is i * mul + i / div) under the server kit's "shelltest" folder;
// url receives its address, empty without the server kit.
static std::string ServedBytes(const char *name, size_t n, unsigned mul, unsigned div, std::string &url)
{
    std::wstring www = WinPathOfEnv("QAVO_WWW");
    const char *http = getenv("QAVO_HTTP");
    std::string body(n, '\0');
    for (size_t i = 0; i < n; i++) body[i] = (char)(i * mul + i / div);
    url.clear();
    if (!http || www.empty()) return body;
    CreateDirectoryW((www + L"\\shelltest").c_str(), NULL);
    if (WriteBytes(www + L"\\shelltest\\" + Widen(name), body)) url = std::string(http) + "/shelltest/" + name;
    return body;
}

static size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

static std::string LogOf(LDB *p)
{
    return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
}

static const char DUMP_HEAD[] = "дебаг-инфо загрузки: item: ";

// Ctrl+I (or I alone) as the task tree gets it: a key message with the thread's key state.
static void PressInTree(HWND tree, bool ctrl)
{
    BYTE keys[256], down[256];
    GetKeyboardState(keys);
    memcpy(down, keys, 256);
    down[VK_CONTROL] = ctrl ? 0x80 : 0;
    SetKeyboardState(down);
    SendMessageW(tree, WM_KEYDOWN, 'I', 0x00170001);
    SetKeyboardState(keys);
}

TEST_F(MainWindow, CtrlIInTheTaskTreeDumpsTheCaretTaskIAloneDoesNothing)
{
    LDB *p = AddTask("http://files.example/dump.bin");
    ASSERT_EQ(cfOpenLogPipe(p, &CommStruct), 1);
    LDB *other = AddTask("http://files.example/other.bin");
    ASSERT_TRUE(SendMessageW(Tree(), TXM_SELECTITEM, 0, (LPARAM)p->item));

    // Real key strokes into the focused tree of the active main window.
    ASSERT_TRUE(PumpUntil([] {
        if (GetForegroundWindow() != hMainWnd) SetForegroundWindow(hMainWnd);
        if (GetFocus() != Tree()) SetFocus(Tree());
        return GetForegroundWindow() == hMainWnd && GetFocus() == Tree();
    }, 5000));
    INPUT in[4] = {};
    const WORD vk[4] = {VK_CONTROL, 'I', 'I', VK_CONTROL};
    for (int i = 0; i < 4; i++) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk[i];
        in[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    ASSERT_EQ(SendInput(4, in, sizeof(INPUT)), 4u);
    ASSERT_TRUE(PumpUntil([&] { return CountOf(LogOf(p), DUMP_HEAD) == 1; }, 5000)) << LogOf(p);
    std::string log = LogOf(p);
    EXPECT_NE(log.find("url: http://files.example/dump.bin\n"), std::string::npos) << log;
    EXPECT_EQ(CountOf(LogOf(other), DUMP_HEAD), 0u);

    // I alone, with and without focus moves, dumps nothing; a second Ctrl+I dumps again.
    in[0].ki.wVk = in[1].ki.wVk = 'I';
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
    PressInTree(Tree(), false);
    Pump(1200);                          // one drain of the timer at least
    EXPECT_EQ(CountOf(LogOf(p), DUMP_HEAD), 1u);
    PressInTree(Tree(), true);
    EXPECT_TRUE(PumpUntil([&] { return CountOf(LogOf(p), DUMP_HEAD) == 2; }, 5000));
}

TEST_F(MainWindow, ADumpOfATaskWithAClosedChannelReachesTheConsole)
{
    LDB *p = AddTask("http://files.example/finished.bin");
    p->state = LDBS_COMPLETE;             // finished; its channel closed, its text kept
    p->sLogText = (char *)malloc(5);
    memcpy(p->sLogText, "done\n", 5);
    p->nLogText = 5;
    ASSERT_TRUE(SendMessageW(Tree(), TXM_SELECTITEM, 0, (LPARAM)p->item));
    Pump(100);                            // the selection shows its log in the console
    ASSERT_EQ(CommStruct.pCurLDB, p);
    UpdateWindow(Console());
    int lo = 0, hi = 0;
    GetScrollRange(Console(), SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, 0);                     // one line fits
    PressInTree(Tree(), true);
    std::string log = LogOf(p);
    ASSERT_EQ(CountOf(log, DUMP_HEAD), 1u);
    EXPECT_EQ(log.compare(0, 5 + sizeof DUMP_HEAD - 1, std::string("done\n") + DUMP_HEAD), 0) << log;
    EXPECT_NE(log.find("state: FFFFFFFE"), std::string::npos);
    EXPECT_EQ(p->hLogPipe, nullptr);
    // Told of the new bytes, the console paints them: the dump is far taller than the view.
    Pump(100);
    UpdateWindow(Console());
    GetScrollRange(Console(), SB_VERT, &lo, &hi);
    EXPECT_GT(hi, 5);
    SendMessageW(Console(), UM_SHOWLOG, 0, 0);
}

// Starts the caret task into target and presses Ctrl+I in the tree on every turn until it is
// complete, and once more then; waits until every dump is in its log and returns their
// number (0 when the task did not complete).
static int DumpWhileItDownloads(HWND tree, LDB *p, const std::wstring &target)
{
    p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (target.size() + 1) * sizeof(wchar_t));
    wcscpy(p->sPath, target.c_str());
    if (!SendMessageW(tree, TXM_SELECTITEM, 0, (LPARAM)p->item)) return 0;
    cfStartLDB(&CommStruct, p, 0);
    PostMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)p->state, (LPARAM)p);
    int dumps = 0;
    bool complete = PumpUntil([&] {
        PressInTree(tree, true);
        dumps++;
        return p->state == LDBS_COMPLETE;
    }, 60000);
    if (!complete) return 0;
    PressInTree(tree, true);
    dumps++;
    return PumpUntil([&] { return (int)CountOf(LogOf(p), DUMP_HEAD) == dumps; }, 10000) ? dumps : 0;
}

TEST_F(MainWindow, RepeatedDumpsDuringARealDownload)
{
    std::string url, body = ServedBytes("dumped.bin", 600000, 13, 509, url);
    ASSERT_FALSE(url.empty()) << "needs the server kit";
    url += "?rate=150k";
    TempDir dir(L"dump");
    LDB *p = AddTask(url.c_str());
    p->nCWDs = 3;
    std::wstring target = dir.file(L"dumped.bin");
    int dumps = DumpWhileItDownloads(Tree(), p, target);
    ASSERT_GT(dumps, 0) << "state " << (int)p->state << ", " << CountOf(LogOf(p), DUMP_HEAD) << " dumps";
    EXPECT_EQ(ReadBytes(target), body);
    std::string log = LogOf(p);
    EXPECT_GT(dumps, 10);
    EXPECT_NE(log.find("\nstate: 2 /"), std::string::npos);        // dumped while it ran
    EXPECT_NE(log.find("====\n}{\nin: "), std::string::npos);      // with its slots and ranges
    EXPECT_NE(log.find("\nstate: FFFFFFFE /"), std::string::npos); // and once it was complete
    EXPECT_EQ(log.find('\0'), std::string::npos);
}

// The header text of every dump in a log, in order.
static std::vector<std::string> DumpedHeaders(const std::string &log)
{
    std::vector<std::string> out;
    for (size_t at = log.find("\nHeaders: "); at != std::string::npos; at = log.find("\nHeaders: ", at + 1)) {
        size_t end = log.find("\ncookies: ", at);
        out.push_back(log.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10));
    }
    return out;
}

TEST_F(MainWindow, DumpsOfARunningPluginTaskShowTheHeadersCollectedSoFar)
{
    std::string url, body = ServedBytes("captured.bin", 200000, 5, 331, url);
    ASSERT_FALSE(url.empty()) << "needs the server kit";
    url += "?rate=100k";
    TempDir dir(L"capture");
    LDB *p = AddTask(url.c_str());
    p->nCWDs = 1;
    p->IDplugin = 1;                      // its header lines are collected while it runs
    std::wstring target = dir.file(L"captured.bin");
    int dumps = DumpWhileItDownloads(Tree(), p, target);
    ASSERT_GT(dumps, 0) << "state " << (int)p->state << ", " << CountOf(LogOf(p), DUMP_HEAD) << " dumps";
    EXPECT_EQ(ReadBytes(target), body);
    std::vector<std::string> headers = DumpedHeaders(LogOf(p));
    ASSERT_EQ((int)headers.size(), dumps);
    int collected = 0;
    for (const std::string &h : headers) {
        EXPECT_TRUE(h.empty() || h.compare(0, 9, "HTTP/1.1 ") == 0) << h;
        collected += h.compare(0, 12, "HTTP/1.1 200") == 0;
    }
    EXPECT_GT(collected, 1);              // while it ran, and its text once it was complete
    EXPECT_EQ(headers.back().compare(0, 12, "HTTP/1.1 200"), 0) << headers.back();
}

TEST_F(MainWindow, EngineDownloadShowsItsFinalRow)
{
    std::string url, body = ServedBytes("data.bin", 300000, 7, 251, url);
    ASSERT_FALSE(url.empty()) << "needs the server kit";
    TempDir dir(L"dl");
    LDB *p = AddTask(url.c_str());
    SetTarget(p, dir.path() + L"\\");
    p->nCWDs = 2;
    cfStartLDB(&CommStruct, p, 0);
    PostMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)p->state, (LPARAM)p);
    ASSERT_TRUE(PumpUntil([&] { return p->state == LDBS_COMPLETE && Cell(p->item, 1) == L"Готово"; }, 60000))
        << "state " << (int)p->state;
    EXPECT_EQ(Cell(p->item, 2), SizeText(300000));
    EXPECT_EQ(Cell(p->item, 3), SizeText(300000));
    EXPECT_EQ(Cell(p->item, 4), L"");
    EXPECT_EQ(Cell(p->item, 0), std::wstring(p->sPath));
    EXPECT_EQ(ReadBytes(dir.file(L"data.bin")), body);
    // The drain reads the log and closes the finished task's channel; the text stays.
    EXPECT_TRUE(PumpUntil([&] { return p->hLogPipe == NULL; }, 10000));
    EXPECT_GT(p->nLogText, 0u);
}


TEST_F(MainWindow, TheToolbarReachesTheRightEdgeAfterEachDragStep)
{
    // A drag of the right border as the system carries it out: WM_SIZING with the proposed
    // rectangle, then the new size itself; wider in three steps, then back.
    RECT start;
    GetWindowRect(hMainWnd, &start);
    const int steps[] = {34, 68, 102, 40, 0};
    for (int grow : steps) {
        SCOPED_TRACE(grow);
        RECT r = start;
        r.right += grow;
        SendMessageW(hMainWnd, WM_SIZING, WMSZ_RIGHT, (LPARAM)&r);
        SetWindowPos(hMainWnd, NULL, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        Pump(50);
        RECT client, bar;
        GetClientRect(hMainWnd, &client);
        GetWindowRect(Toolbar(), &bar);
        MapWindowPoints(NULL, hMainWnd, (POINT *)&bar, 2);
        EXPECT_EQ(bar.right, client.right);
        EXPECT_EQ(bar.left, client.left);
    }
}

// The speed a task's row shows, in bytes per second; -1 when it shows none.
static double SpeedOf(const std::wstring &text)
{
    if (text.empty()) return -1;
    wchar_t *end = NULL;
    double v = wcstod(text.c_str(), &end);
    const wchar_t *units[] = {L" Кб", L" Мб", L" Гб"};
    for (int level = 0; level < 3; level++)
        if (wcscmp(end, units[level]) == 0) return v * (1 << (10 * (level + 1)));
    return v;
}

TEST_F(MainWindow, TheSpeedAfterAStopAndARestartIsMeasuredFromTheRestart)
{
    // 200 KB/s from the server, a stop of 6 s, a restart. The bounds come from what the test
    // itself saw (a loaded machine receives less than the server's rate): a first speed after
    // the restart that was taken over the stop would be at most the bytes received since the
    // last look without a speed before the stop, over the time from the stop's end.
    std::string url, body = ServedBytes("speed.bin", 4000000, 11, 401, url);
    ASSERT_FALSE(url.empty()) << "needs the server kit";
    url += "?rate=200k";
    TempDir dir(L"speed");
    LDB *p = AddTask(url.c_str());
    SetTarget(p, dir.file(L"speed.bin"));
    auto command = [&](bool start) {
        if (start)
            cfStartLDB(&CommStruct, p, 0);
        else
            cfStopLDB(p);
        PostMessageW(hMainWnd, UM_LOADSTATE, (WPARAM)(INT_PTR)p->state, (LPARAM)p);
    };
    struct Look {
        uint64_t recv;
        DWORD tick;
    };
    auto look = [&] { return Look{__atomic_load_n(&p->dat_recv, __ATOMIC_ACQUIRE), GetTickCount()}; };
    // Waits for a speed; blank receives the last look at which none was shown, shown the
    // look right after it appeared.
    auto waitForSpeed = [&](Look &blank, Look &shown) {
        blank = look();
        bool ok = PumpUntil([&] {
            if (SpeedOf(Cell(p->item, 4)) > 0) return true;
            blank = look();
            return false;
        }, 20000);
        shown = look();
        return ok;
    };
    const double rate = 200 * 1024;
    Look started = look(), blank, shown;
    command(true);
    ASSERT_TRUE(waitForSpeed(blank, shown));
    // A speed is taken over more than a second: at most what was received by then; and since
    // it leaves the connection's set-up out, it is not far below the average since the start.
    double before = SpeedOf(Cell(p->item, 4));
    const double average = (double)(shown.recv - started.recv) * 1000.0 / (double)(shown.tick - started.tick + 1);
    EXPECT_GT(before, average / 4) << "on average " << average << " bytes/s since the start";
    EXPECT_LE(before, (double)shown.recv);
    EXPECT_LT(before, rate * 2);
    const Look beforeStop = blank;
    command(false);
    ASSERT_TRUE(PumpUntil([&] { return p->state == LDBS_IDLE && Cell(p->item, 1) == L"Остановлена"; }, 20000));
    const Look stopped = look();
    EXPECT_EQ(Cell(p->item, 4), L"");
    Pump(6000);
    command(true);
    ASSERT_TRUE(waitForSpeed(blank, shown));
    double after = SpeedOf(Cell(p->item, 4));
    const double overTheStop =
        (double)(shown.recv - beforeStop.recv) * 1000.0 / (double)(blank.tick - stopped.tick);
    EXPECT_GT(after, overTheStop) << "the first speed after the restart (one over the stop is at most "
                                  << overTheStop << " bytes/s)";
    EXPECT_LE(after, (double)(shown.recv - stopped.recv));
    EXPECT_LT(after, rate * 2);
    command(false);
    ASSERT_TRUE(PumpUntil([&] { return p->state == LDBS_IDLE; }, 20000));
}

}  // namespace
