// Shows two grid controls as the program uses them, the task list (six columns, groups,
// grid lines) and the comic plug-in's chapter tree (check boxes, tree lines), and saves a
// screenshot of each state into the folder given as the first argument.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include "TreeControlEx.h"

// Appends a row as the last child of parent and returns its handle, which cell needs for the other
// columns. The tasks, the group and the chapters pass NULL as parent.
static HTXITEM add(HWND g, HTXITEM parent, const wchar_t *text, LPARAM param, WORD state = 0)
{
    TXINSERTSTRUCT is;
    memset(&is, 0, sizeof is);
    is.hParent = parent;
    is.hInsertAfter = TXI_LAST;
    is.item.pszText = (void *)text;
    // The length is passed in bytes, two for each wchar_t: "List" gives 8.
    is.item.cchTextMax = (int)wcslen(text) * 2;
    is.item.lParam = param;
    is.item.state = state;
    return (HTXITEM)SendMessageW(g, TXM_INSERTITEM, 0, (LPARAM)&is);
}

static void cell(HWND g, HTXITEM h, int col, const wchar_t *text)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    // The mask names the text alone, so the zeroed remaining fields are not meant as new values.
    it.mask = TXIF_TEXT;
    it.hItem = h;
    it.column = col;
    it.pszText = (void *)text;
    it.cchTextMax = (int)wcslen(text) * 2;
    SendMessageW(g, TXM_SETITEM, 0, (LPARAM)&it);
}

static void column(HWND g, int pos, const wchar_t *title, int cx)
{
    TXCOLUMN col = { TXCF_WIDTH | TXCF_TEXT, cx, (void *)title, (int)wcslen(title) * 2 };
    // Column 0 is changed in place and the others are inserted at their position, so callers go
    // from left to right.
    if (pos == 0) SendMessageW(g, TXM_SETCOLUMN, 0, (LPARAM)&col);
    else SendMessageW(g, TXM_INSERTCOLUMN, pos, (LPARAM)&col);
}

// Empties the message queue without waiting for more. Keys are not translated, so no character
// messages arise from here.
static void pump()
{
    MSG m;
    while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Copies the window's pixels into a 24-bit BMP file.
static bool save(HWND hwnd, const wchar_t *path)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    int w = rc.right, h = rc.bottom;
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A positive height means rows stored from the bottom up, the order a BMP file uses, so the
    // pixels can be written out as they lie.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void *bits = NULL;
    HDC wdc = GetDC(hwnd), mdc = CreateCompatibleDC(wdc);
    HBITMAP bmp = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(mdc, bmp);
    BitBlt(mdc, 0, 0, w, h, wdc, 0, 0, SRCCOPY);
    // GDI may batch its calls; the copy must be finished before the pixels are read straight from
    // memory.
    GdiFlush();
    // Each row is rounded up to a multiple of 4 bytes: 10 pixels take 30 bytes and become 32,
    // while 1000 pixels take 3000 and stay so.
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u, size = stride * (DWORD)h;
    // The file size counts both headers and the pixels: 14 + 40 + 3000 * 620 = 1860054 for a 1000
    // by 620 window. The last field is where the pixels begin, 54.
    BITMAPFILEHEADER fh = { 0x4D42, (DWORD)(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                            (DWORD)(sizeof fh + sizeof bi.bmiHeader) };
    FILE *f = _wfopen(path, L"wb");
    // Each fwrite asks for one block and returns 1 only if it was written whole; the first failure
    // skips the rest.
    bool ok = f && fwrite(&fh, sizeof fh, 1, f) && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) &&
              fwrite(bits, size, 1, f);
    if (f) fclose(f);
    // The bitmap must be deselected first, because GDI does not delete one that is still selected
    // into a device context.
    SelectObject(mdc, old);
    DeleteObject(bmp);
    DeleteDC(mdc);
    ReleaseDC(hwnd, wdc);
    return ok;
}

int main(int argc, char **argv)
{
    wchar_t dir[MAX_PATH] = L".";
    if (argc > 1) MultiByteToWideChar(CP_ACP, 0, argv[1], -1, dir, MAX_PATH);
    INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_WIN95_CLASSES };
    InitCommonControlsEx(&icc);
    // The grid's window class must be registered before the two controls are created from it.
    RegisterTreeControlEx(1);
    HWND top = CreateWindowExW(0, L"STATIC", L"Qavo", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | SS_WHITERECT,
                               0, 0, 1000, 620, NULL, NULL, NULL, NULL);

    // Task list: file name, state, size, received, speed, URL; a group with its children.
    HWND tasks = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREECONTROLEXW, NULL,
                                 WS_CHILD | WS_VISIBLE | TXS_HASLINES | TXS_LINESATROOT | TXS_GRIDLINES,
                                 10, 10, 980, 290, top, (HMENU)1010, NULL, NULL);
    column(tasks, 0, L"Имя файла", 230);
    column(tasks, 1, L"Состояние", 110);
    column(tasks, 2, L"Размер", 80);
    column(tasks, 3, L"Получено", 80);
    column(tasks, 4, L"Скорость", 80);
    column(tasks, 5, L"Адрес", 380);
    static const wchar_t *rows[][6] = {
        { L"дистрибутив-12.iso", L"Загружается", L"3,8 ГБ", L"1,2 ГБ", L"4,1 МБ/с", L"http://127.0.0.1/iso/дистрибутив-12.iso" },
        { L"отчёт за квартал.pdf", L"Готово", L"2,4 МБ", L"2,4 МБ", L"", L"https://example.test/docs/отчёт.pdf" },
        { L"noname.htm", L"Остановлено", L"", L"12 КБ", L"", L"http://127.0.0.1/" },
    };
    for (auto &r : rows) {
        // The first column's text comes with the row itself; the loop below fills columns 1 to 5.
        HTXITEM h = add(tasks, NULL, r[0], 1);
        for (int k = 1; k < 6; k++) cell(tasks, h, k, r[k]);
    }
    // The group starts expanded so that its four files show in the screenshot.
    HTXITEM group = add(tasks, NULL, L"List", 0, TXIS_EXPANDED);
    cell(tasks, group, 1, L"2 из 4 готово");
    static const wchar_t *files[] = { L"фото_001.jpg", L"фото_002.jpg", L"фото_003.jpg", L"видео.mp4" };
    static const wchar_t *states[] = { L"Готово", L"Готово", L"В очереди", L"Ошибка 404" };
    for (int i = 0; i < 4; i++) {
        HTXITEM h = add(tasks, group, files[i], 10 + i);
        cell(tasks, h, 1, states[i]);
        cell(tasks, h, 5, L"http://127.0.0.1/album/");
    }

    // Chapter tree: check boxes, chapters with their pages.
    HWND chapters = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREECONTROLEXW, NULL,
                                    WS_CHILD | WS_VISIBLE | TXS_HASLINES | TXS_LINESATROOT | TXS_CHECKBOXES,
                                    10, 310, 980, 300, top, (HMENU)1011, NULL, NULL);
    column(chapters, 0, L"Глава", 420);
    column(chapters, 1, L"Страниц", 90);
    column(chapters, 2, L"Ссылка", 440);
    HTXITEM first = NULL;
    for (int c = 1; c <= 4; c++) {
        wchar_t t[64];
        swprintf(t, 64, L"Том 1, глава %d: «Путешествие»", c);
        HTXITEM ch = add(chapters, NULL, t, c, c == 2 ? TXIS_EXPANDED : 0);
        // Keeps the first chapter's handle for the second screenshot, which selects it.
        if (!first) first = ch;
        cell(chapters, ch, 1, L"3");
        cell(chapters, ch, 2, L"http://127.0.0.1/manga/chapter");
        for (int p = 1; p <= 3; p++) {
            swprintf(t, 64, L"Страница %d", p);
            // The chapter and page make one distinct number: page 3 of chapter 2 is 203.
            add(chapters, ch, t, c * 100 + p);
        }
    }
    // Pending messages are handled and the window is painted before save copies its pixels.
    pump();
    UpdateWindow(top);

    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\griddemo-1.bmp", dir);
    bool ok = save(top, path);

    // Second state: focus in the task list, a selected row range, a collapsed chapter and
    // an unchecked one.
    SetFocus(tasks);
    SendMessageW(tasks, TXM_SELECTITEM, 0, (LPARAM)group);
    BYTE ks[256];
    GetKeyboardState(ks);
    // A sent WM_KEYDOWN says nothing about Shift, so the key is marked as down in this thread's
    // keyboard table, where GetKeyState looks; 0x80 is the bit for a pressed key.
    ks[VK_SHIFT] = ks[VK_LSHIFT] = 0x80;
    SetKeyboardState(ks);
    SendMessageW(tasks, WM_KEYDOWN, VK_DOWN, 1);
    SendMessageW(tasks, WM_KEYDOWN, VK_DOWN, 1);
    // Shift is released again before the space key goes to the chapter tree, which would otherwise
    // see it held as well.
    ks[VK_SHIFT] = ks[VK_LSHIFT] = 0;
    SetKeyboardState(ks);
    SendMessageW(chapters, TXM_SELECTITEM, 0, (LPARAM)first);
    SendMessageW(chapters, WM_KEYDOWN, VK_SPACE, 1);
    pump();
    UpdateWindow(top);
    swprintf(path, MAX_PATH, L"%ls\\griddemo-2.bmp", dir);
    // save stands before && ok, so the second screenshot is attempted even if the first one
    // failed.
    ok = save(top, path) && ok;
    printf(ok ? "screenshots written\n" : "could not write the screenshots\n");
    // The exit code is 0 only if both files were written. The windows are not destroyed one by
    // one; they go with the process.
    ExitProcess(ok ? 0 : 1);
}
