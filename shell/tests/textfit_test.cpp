// Every text the program shows in the settings dialog and in the site plug-ins' panels fits
// its control at the dialogs' own font: each text is measured with the control's font
// against the room the control gives it (a check or radio box less its glyph, a push button
// less its edges, an edit's format rectangle, a combo box's item area), in the real dialogs,
// made from their templates with their own procedures. Every other control with a text is
// measured too, and every control must lie inside its parent.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include "../../host/QavoHost.h"
#include "../../host/registry_internal.h"
#include "../../host/QavoPlugin.h"
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// Room for a text inside a control, in pixels.
struct Room {
    int cx, cy;
};

std::wstring ClassOf(HWND c)
{
    wchar_t name[64] = L"";
    GetClassNameW(c, name, 64);
    return name;
}

std::wstring TextOf(HWND c)
{
    wchar_t buf[512] = L"";
    GetWindowTextW(c, buf, 512);
    return buf;
}

// The width of a check or radio box's glyph and the gap in front of its text, as drawn at the
// screen's resolution (13 pixels at 96 dots per inch, as the platform draws the box).
int BoxGlyph(HWND c)
{
    HDC dc = GetDC(c);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(c, dc);
    int glyph = MulDiv(13, dpi, 96);
    if (GetSystemMetrics(SM_CXMENUCHECK) > glyph) glyph = GetSystemMetrics(SM_CXMENUCHECK);
    return glyph + MulDiv(6, dpi, 96);
}

Room RoomOf(HWND c)
{
    RECT r;
    GetClientRect(c, &r);
    Room room = {r.right, r.bottom};
    std::wstring cls = ClassOf(c);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    if (cls == L"Button") {
        switch (style & BS_TYPEMASK) {
        case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON:
        case BS_3STATE: case BS_AUTO3STATE:
            room.cx -= BoxGlyph(c);
            break;
        case BS_GROUPBOX:
            room.cx -= 16;  // the frame's corner and the gaps on both sides of the caption
            break;
        default:  // push buttons: edge, focus rectangle and a gap on each side
            room.cx -= 8;
            room.cy -= 4;
        }
    } else if (cls == L"Edit") {
        SendMessageW(c, EM_GETRECT, 0, (LPARAM)&r);
        room = {r.right - r.left, r.bottom - r.top};
    } else if (cls == L"ComboBox") {
        COMBOBOXINFO info = {sizeof(info)};
        GetComboBoxInfo(c, &info);
        room = {info.rcItem.right - info.rcItem.left - 4, info.rcItem.bottom - info.rcItem.top};
    } else if (cls == L"ListBox") {
        room = {r.right - 4, (int)SendMessageW(c, LB_GETITEMHEIGHT, 0, 0)};
    }
    return room;
}

// The size of a text in one line with the control's font: the larger of the two measures.
SIZE ExtentOf(HWND c, const std::wstring &text)
{
    HDC dc = GetDC(c);
    HFONT font = (HFONT)SendMessageW(c, WM_GETFONT, 0, 0);
    HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &size);
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    if (r.right > size.cx) size.cx = r.right;
    if (r.bottom > size.cy) size.cy = r.bottom;
    SelectObject(dc, old);
    ReleaseDC(c, dc);
    return size;
}

void ExpectFits(HWND c, const std::wstring &text, const std::string &where)
{
    Room room = RoomOf(c);
    SIZE need = ExtentOf(c, text);
    EXPECT_LE(need.cx, room.cx) << where << ": \"" << qtest::narrow(text, CP_UTF8) << "\" needs " << need.cx
                                << " px, the control " << GetDlgCtrlID(c) << " gives " << room.cx;
    EXPECT_LE(need.cy, room.cy) << where << ": \"" << qtest::narrow(text, CP_UTF8) << "\" needs " << need.cy
                                << " px high, the control " << GetDlgCtrlID(c) << " gives " << room.cy;
}

// Every child's own text fits it, and every child lies inside its parent's client area.
void ExpectEveryChildFits(HWND dlg, const std::string &where)
{
    RECT client;
    GetClientRect(dlg, &client);
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(NULL, dlg, (POINT *)&r, 2);
        std::wstring text = TextOf(c), cls = ClassOf(c);
        std::string name = where + " control " + std::to_string(GetDlgCtrlID(c)) + " \"" + qtest::narrow(text, CP_UTF8) + "\"";
        // A combo box's window holds its drop-down list; its closed height is what shows.
        if (cls == L"ComboBox") {
            COMBOBOXINFO info = {sizeof(info)};
            GetComboBoxInfo(c, &info);
            RECT item = info.rcButton;
            MapWindowPoints(c, dlg, (POINT *)&item, 2);
            r.bottom = item.bottom;
        }
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << name << " lies outside its parent: " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
            << " in " << client.right << "x" << client.bottom;
        if (!text.empty() && (cls == L"Static" || cls == L"Button")) ExpectFits(c, text, where);
    }
}

// A control of a dialog: by its id, or the one whose own text is the first text (id 0).
struct Fit {
    int id;
    std::vector<std::wstring> texts;
};

HWND FindFit(HWND dlg, const Fit &f)
{
    if (f.id) return GetDlgItem(dlg, f.id);
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (TextOf(c) == f.texts[0]) return c;
    return NULL;
}

void ExpectTableFits(HWND dlg, const std::string &where, const std::vector<Fit> &table)
{
    for (const Fit &f : table) {
        HWND c = FindFit(dlg, f);
        EXPECT_NE(c, nullptr) << where << ": no control " << f.id << " \"" << qtest::narrow(f.texts[0], CP_UTF8) << "\"";
        if (!c) continue;
        for (const std::wstring &t : f.texts) ExpectFits(c, t, where);
    }
}

// QAVO_TEXTFIT_PAUSE=ms keeps each dialog on the screen for a screenshot.
void MaybePause(HWND top)
{
    std::string ms = qtest::env("QAVO_TEXTFIT_PAUSE");
    if (ms.empty()) return;
    ShowWindow(top, SW_SHOW);
    SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump((DWORD)atoi(ms.c_str()));
}

// The result line texts of the video panel, which the looped-video panel shares.
const std::vector<std::wstring> kVideoResults = {
    L"Нажми \"Анализ\"",
    L"Ошибка загрузки сведений!",
    L"Парсинг данных завершился неудачей!",
    L"Ошибка выделения памяти!",
    L"Внутренняя ошибка, не вышло подобрать парсер",
    L"Всё готово. Нажми Загрузить...",
    L"Затребована загрузка дополнительных данных...",
    L"Длинна пути сохранения не может превышать 260 символов!",
};

class TextFit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hAppInstance = GetModuleHandleW(NULL);
        InitShellCommonControls();
    }
    // A top-level window for a plug-in's panel, as the new-download dialog holds it.
    HWND host = NULL;
    HMODULE module = NULL;
    void TearDown() override
    {
        if (host) DestroyWindow(host);
        if (module) FreeLibrary(module);
    }

    // The panel of a plug-in DLL of the output folder for url, made from its template with
    // its own procedure; NULL when it cannot be made.
    HWND Panel(const wchar_t *dll, const char *url)
    {
        std::wstring path = WinPathOfEnv("QAVO_OUT") + L"\\" + dll;
        module = LoadLibraryW(path.c_str());
        if (!module) return NULL;
        GETPROCANDIDDFORURLFN get = (GETPROCANDIDDFORURLFN)(void *)GetProcAddress(module, "GetProcAndIddForUrl");
        int idd = 0;
        DLGPROC proc = get ? get(url, &idd) : NULL;
        if (!proc) return NULL;
        host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 800, 600, NULL, NULL, hAppInstance, NULL);
        HWND panel = CreateDialogParamW(module, MAKEINTRESOURCEW(idd), host, proc, 0);
        if (panel) {
            RECT r;
            GetWindowRect(panel, &r);
            SetWindowPos(host, NULL, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOMOVE);
            ShowWindow(panel, SW_SHOW);
        }
        return panel;
    }
};

TEST_F(TextFit, SettingsDialogAndItsPages)
{
    HWND dlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_SETTINGS), NULL, iddSettingsProc, 0);
    ASSERT_NE(dlg, nullptr);
    HWND tab = GetDlgItem(dlg, IDC_SETTABS);
    HWND proxy = (HWND)GetWindowLongPtrW(tab, GWLP_USERDATA);
    ASSERT_NE(proxy, nullptr);
    MaybePause(dlg);
    SendMessageW(tab, TCM_SETCURSEL, 1, 0);
    iddSettingsShowPage(tab);
    HWND plugins = (HWND)GetWindowLongPtrW(tab, GWLP_USERDATA);
    ASSERT_NE(plugins, nullptr);
    ASSERT_NE(plugins, proxy);
    // The lists as a rescan of the output folder fills them.
    PLUGINTABLE *scan = ScanPluginsIn((WinPathOfEnv("QAVO_OUT") + L"\\").c_str());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->nLibs, 4u);
    iddFillPluginLists(plugins, scan);
    FreeScannedPluginTable(scan);
    MaybePause(dlg);

    ExpectTableFits(dlg, "settings", {{IDOK, {L"OK"}}});
    ExpectTableFits(proxy, "proxy page", {
        {0, {L"Режим:"}},
        {IDC_MODESYSTEM, {L"Настройки системы"}},
        {IDC_MODEDIRECT, {L"Прямое соединение"}},
        {IDC_MODEMANUAL, {L"Задать..."}},
        {0, {L"HTTP:"}}, {0, {L"FTP:"}}, {0, {L"SOCKS:"}}, {0, {L"Адрес:"}}, {0, {L"Порт:"}},
        {IDC_PROXYHTTP + 1, {L"65535"}}, {IDC_PROXYFTP + 1, {L"65535"}}, {IDC_PROXYSOCKS + 1, {L"65535"}},
    });
    std::vector<std::wstring> libs, hosts;
    for (int id : {IDC_PLUGINLIBS, IDC_PLUGINHOSTS}) {
        HWND list = GetDlgItem(plugins, id);
        for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; i++) {
            wchar_t line[300] = L"";
            if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 300) SendMessageW(list, LB_GETTEXT, i, (LPARAM)line);
            (id == IDC_PLUGINLIBS ? libs : hosts).push_back(line);
        }
    }
    EXPECT_EQ(libs.size(), 4u);
    EXPECT_GE(hosts.size(), 4u);
    ExpectTableFits(plugins, "plug-ins page", {
        {IDC_RESCAN, {L"Опросить меющиеся библиотеки"}},
        {0, {L"Плагины найдены:"}},
        {0, {L"Сайты поддерживаются:"}},
        {IDC_PLUGINLIBS, libs},
        {IDC_PLUGINHOSTS, hosts},
    });
    ExpectEveryChildFits(dlg, "settings");
    ExpectEveryChildFits(proxy, "proxy page");
    ExpectEveryChildFits(plugins, "plug-ins page");
    DestroyWindow(dlg);
}

// The rows every panel has: its buttons in both of their texts, the peers label, the label
// of the result line.
std::vector<Fit> PanelRows(std::vector<Fit> rows)
{
    rows.insert(rows.end(), {
        {0, {L"Результат обработки:"}},
        {0, {L"Загружать в (n) пиров:"}},
        {IDOK, {L"Анализ", L"Загрузить"}},
        {IDCANCEL, {L"Позже"}},
    });
    return rows;
}

TEST_F(TextFit, PluginPanels)
{
    const struct {
        const wchar_t *dll;
        const char *url;
        std::vector<Fit> rows;
    } panels[] = {
        {L"Loopa.dll", "http://loopa.example/clip/1", PanelRows({
            {1000, kVideoResults},
            {0, {L"Качество видео:"}},
            {1001, {L"Низкое  mp4", L"Очень высокое  mp4"}},
            {0, {L"Звук:"}},
            {1002, {L"Низкое  mp3"}},
            {1004, {L"Дешифровать, собрать"}},
            {1005, {L"Удалить исходные"}},
            {0, {L"Имя файла:"}},
            {101, {L"1", L"7"}},
        })},
        {L"Clipmar.dll", "http://www.jwclips.example/video/1", PanelRows({
            {1000, kVideoResults},
            {0, {L"Качество:"}},
            {1001, {L"Низкое", L"Среднее", L"Высокое", L"Очень высокое", L"Очень высокое  webm", L"2160p  webm",
                    L"1920x1080  webm"}},
            {0, {L"Имя файла:"}},
            {101, {L"1", L"7"}},
        })},
        {L"Picvo.dll", "http://picvo.example/a/trip", PanelRows({
            {0, {L"Имя папки с картинками:"}},
            {1000, {
                L"Нажми \"Анализ\"",
                L"введён неподдерживаемый адрес или введён неправильно!",
                L"Отказ системы! Сбой вылеления памяти",
                L"Похоже это видео...",
                L"Ошибка загрузки сведений!",
                L"обнаружено 100000 изображений, нажми \"загрузить\" для начала загрузки",
                L"нажми \"загрузить\" для начала загрузки",
                L"Ошибка разбора. Данных не найдено.",
                L"Длинна пути сохранения не может превышать 260 символов!",
            }},
        })},
        // The comic panel's own texts are checked as its controls hold them.
        {L"Pagrim.dll", "http://comics1.example/series/1", {}},
    };
    for (const auto &p : panels) {
        std::string name = qtest::narrow(p.dll);
        HWND panel = Panel(p.dll, p.url);
        EXPECT_NE(panel, nullptr) << name;
        if (panel) {
            MaybePause(host);
            ExpectTableFits(panel, name, p.rows);
            ExpectEveryChildFits(panel, name);
        }
        DestroyWindow(host);
        host = NULL;
        FreeLibrary(module);
        module = NULL;
    }
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

// The program's other dialogs, made from their templates: the texts their controls hold.
TEST_F(TextFit, TheProgramsOtherDialogs)
{
    host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 800, 600, NULL, NULL, hAppInstance, NULL);
    for (int id : {IDD_FILEEXISTS, IDD_ADDLOAD, IDD_PLAINLOAD}) {
        HWND dlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(id), host, PlainDialogProc, 0);
        ASSERT_NE(dlg, nullptr) << id;
        ExpectEveryChildFits(dlg, "dialog " + std::to_string(id));
        DestroyWindow(dlg);
    }
}

}  // namespace
