// Test harness of the grid control: a real top-level parent window with a grid child,
// every notification recorded, and text helpers that speak the grid's character set.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "TreeControlEx.h"

struct Note {
    int code;
    NMTXITEM item;          // TXN_ITEMEXPANDED, TXN_DELETEITEM
    NMTXSELCHANGE sel;      // TXN_SELCHANGED
    NMTXCLICK click;        // NM_CLICK ...
    NMTXKEYDOWN key;        // TXN_KEYDOWN
};

struct Grid {
    HWND parent = NULL, hwnd = NULL;
    bool wide;
    std::vector<Note> notes;
    std::function<LRESULT(Grid &, NMHDR *)> onNotify;   // the parent's answer

    explicit Grid(bool wide = true, DWORD style = 0, int w = 400, int h = 300, bool show = true);
    ~Grid();
    LRESULT send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(hwnd, m, w, l); }
    void pump();
    // A row with the text (converted to the class's character set) and param.
    HTXITEM insert(HTXITEM parent, HTXITEM after, const std::wstring &text = L"", LPARAM param = 0, WORD state = 0);
    std::wstring text(HTXITEM h, int col = 0);
    bool setText(HTXITEM h, int col, const std::wstring &text);
    LPARAM param(HTXITEM h, int col = 0);
    WORD state(HTXITEM h, int col = -1, WORD mask = 0xFFFF);
    UINT children(HTXITEM h);
    int addColumn(const std::wstring &title, int cx, WPARAM pos = 0x7FFFFFFF);
    HTXITEM next(int code, HTXITEM from = NULL) { return (HTXITEM)send(TXM_GETNEXTITEM, code, (LPARAM)from); }
    HTXITEM caret(int *col = NULL);
    HTXITEM byParam(LPARAM v) { return (HTXITEM)send(TXM_GETNEXTITEM, TXGN_BYPARAM, v); }
    std::vector<int> codes() const;
    void clearNotes() { notes.clear(); }
    std::string bytes(const std::wstring &s) const;     // the class's encoding of a text
    // Keys and clicks with the modifiers held (SetKeyboardState).
    void key(UINT vk, bool ctrl = false, bool shift = false);
    void click(int x, int y, UINT msg = WM_LBUTTONDOWN, bool ctrl = false, bool shift = false);
};

void setModifiers(bool ctrl, bool shift);
std::wstring fromBytes(const std::string &b, bool wide);
