// The message interface, sent to real controls of both classes.
#include "txtest.h"
#include <string.h>
#include <algorithm>

// Checks the control's message interface from outside. Each GridApi test runs twice, with
// GetParam() true for the UTF-16 class and false for the 8-bit one; GridRegistration runs once. A
// test builds a Grid, sends it messages and compares the results, the last error, the rows read
// back or the notifications kept in g.notes. The last error and g.notes carry over between calls,
// so several tests reset them just before the step they judge. GridRegistration removes and
// re-registers the classes, so it needs both registered and no grid window alive when it starts.
class GridApi : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Classes, GridApi, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "Wide" : "Ansi"); });

static const HTXITEM kForeign = (HTXITEM)(ULONG_PTR)0x00001234;   // unmapped: following it would crash

// Pins the result and last error of refused calls. Row a is a collapsed top-level row and b its
// only child; gone is a handle already deleted, alien a live row of another control. The control
// therefore has to match a handle against its own rows before it follows it.
TEST_P(GridApi, ErrorTable)
{
    Grid g(GetParam());
    Grid other(GetParam());
    HTXITEM a = g.insert(NULL, TXI_LAST, L"A", 1);
    HTXITEM b = g.insert(a, TXI_LAST, L"B", 2);
    HTXITEM gone = g.insert(NULL, TXI_LAST, L"gone");
    g.send(TXM_DELETEITEM, 0, (LPARAM)gone);
    HTXITEM alien = other.insert(NULL, TXI_LAST, L"alien");
    // The helper lambdas share these records, which outlive each call, so the loop can still
    // inspect x.rc afterwards. Each helper rebuilds the record it sends, so no case inherits
    // fields from the one before.
    struct Ctx { TXINSERTSTRUCT is; TXITEM it; TXITEMPOSITION pos; TXCOLUMN col; RECT rc; } x;
    auto ins = [&](HTXITEM parent, HTXITEM after) {
        memset(&x.is, 0, sizeof x.is); x.is.hParent = parent; x.is.hInsertAfter = after;
        return g.send(TXM_INSERTITEM, 0, (LPARAM)&x.is);
    };
    auto item = [&](UINT msg, HTXITEM h, int col, UINT mask) {
        memset(&x.it, 0, sizeof x.it); x.it.hItem = h; x.it.column = col; x.it.mask = mask;
        // buf lives only until the lambda returns, so x.it.pszText must not be used after that;
        // item and rect both zero x.it before their next send.
        char buf[8]; x.it.pszText = mask & TXIF_TEXT ? buf : NULL; x.it.cchTextMax = sizeof buf;
        return g.send(msg, 0, (LPARAM)&x.it);
    };
    auto move = [&](HTXITEM parent, HTXITEM after, HTXITEM h) {
        x.pos = { parent, after, h };
        return g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&x.pos);
    };
    auto rect = [&](HTXITEM h, int col) {
        memset(&x.it, 0, sizeof x.it); x.it.hItem = h; x.it.column = col;
        // A non-empty rectangle, 2 by 2, goes in, so the empty one expected after an 0xA0 refusal
        // must have been written by the control.
        x.rc = { 1, 2, 3, 4 };
        return g.send(TXM_GETITEMRECT, (WPARAM)&x.it, (LPARAM)&x.rc);
    };
    struct Case { const char *name; std::function<LRESULT()> call; LRESULT result; DWORD error; };
    // Error 6 goes with a missing record or a 0 handle where a row is needed, and with selecting a
    // foreign row; 0xA0 with handles, columns or mask bits that do not fit; 0x491 with a row
    // hidden under a collapsed parent; 0x10B with a move into the row's own subtree or to the last
    // place it already holds. The two successful cases only read, so the tree stays the same from
    // case to case.
    Case cases[] = {
        { "insert NULL record", [&] { return g.send(TXM_INSERTITEM, 0, 0); }, 0, 6 },
        { "insert after 0 with parent", [&] { return ins(a, NULL); }, 0, 6 },
        { "insert under foreign parent", [&] { return ins(kForeign, TXI_LAST); }, 0, 0xA0 },
        { "insert under stale parent", [&] { return ins(gone, TXI_LAST); }, 0, 0xA0 },
        { "insert under other control's row", [&] { return ins(alien, TXI_LAST); }, 0, 0xA0 },
        { "insert after child at top level", [&] { return ins(NULL, b); }, 0, 0xA0 },
        { "insert after non-child", [&] { return ins(a, a); }, 0, 0xA0 },
        { "insert after foreign sibling", [&] { return ins(NULL, kForeign); }, 0, 0xA0 },
        { "delete foreign", [&] { return g.send(TXM_DELETEITEM, 0, (LPARAM)kForeign); }, 0, 0xA0 },
        { "delete stale", [&] { return g.send(TXM_DELETEITEM, 0, (LPARAM)gone); }, 0, 0xA0 },
        { "rect NULL", [&] { return g.send(TXM_GETITEMRECT, 0, (LPARAM)&x.rc); }, 0, 6 },
        { "rect foreign", [&] { return rect(kForeign, 0); }, 0, 0xA0 },
        { "rect column 1 of 1", [&] { return rect(a, 1); }, 0, 0xA0 },
        { "rect column -2", [&] { return rect(a, -2); }, 0, 0xA0 },
        { "rect hidden row", [&] { return rect(b, 0); }, 0, 0x491 },
        { "rect row", [&] { return rect(a, -1); }, 1, 0 },
        { "get NULL", [&] { return g.send(TXM_GETITEM, 0, 0); }, 0, 6 },
        { "get foreign", [&] { return item(TXM_GETITEM, kForeign, 0, TXIF_PARAM); }, 0, 0xA0 },
        { "get column -2", [&] { return item(TXM_GETITEM, a, -2, TXIF_PARAM); }, 0, 0xA0 },
        { "get column 1 of 1", [&] { return item(TXM_GETITEM, a, 1, TXIF_PARAM); }, 0, 0xA0 },
        { "get text of column -1", [&] { return item(TXM_GETITEM, a, -1, TXIF_TEXT); }, 0, 0xA0 },
        { "get state of column -1", [&] { return item(TXM_GETITEM, a, -1, TXIF_STATE); }, 1, 0 },
        { "set NULL", [&] { return g.send(TXM_SETITEM, 0, 0); }, 0, 6 },
        { "set children", [&] { return item(TXM_SETITEM, a, 0, TXIF_CHILDREN); }, 0, 0xA0 },
        { "set param of column -1", [&] { return item(TXM_SETITEM, a, -1, TXIF_PARAM); }, 0, 0xA0 },
        { "set text of column -1", [&] { return item(TXM_SETITEM, a, -1, TXIF_TEXT); }, 0, 0xA0 },
        { "set stale", [&] { return item(TXM_SETITEM, gone, 0, TXIF_PARAM); }, 0, 0xA0 },
        { "move NULL", [&] { return g.send(TXM_SETITEMPOSITION, 0, 0); }, 0, 6 },
        { "move after 0", [&] { return move(NULL, NULL, a); }, 0, 6 },
        { "move foreign row", [&] { return move(NULL, TXI_LAST, kForeign); }, 0, 0xA0 },
        { "move after foreign", [&] { return move(NULL, kForeign, a); }, 0, 0xA0 },
        { "move under foreign", [&] { return move(kForeign, TXI_LAST, a); }, 0, 0xA0 },
        { "move with other code", [&] { return move(a, (HTXITEM)(ULONG_PTR)0xFFFF0003, b); }, 0, 0xA0 },
        { "move into own subtree", [&] { return move(b, TXI_FIRST, a); }, 0, 0x10B },
        { "move last child to last", [&] { return move(a, TXI_LAST, b); }, 0, 0x10B },
        { "select 0", [&] { return g.send(TXM_SELECTITEM, 0, 0); }, 0, 6 },
        { "select foreign", [&] { return g.send(TXM_SELECTITEM, 0, (LPARAM)kForeign); }, 0, 6 },
        { "select column -1", [&] { return g.send(TXM_SELECTITEM, (WPARAM)-1, (LPARAM)a); }, 0, 0xA0 },
        { "select column 1 of 1", [&] { return g.send(TXM_SELECTITEM, 1, (LPARAM)a); }, 0, 0xA0 },
        { "caret NULL", [&] { return g.send(TXM_GETCARET, 0, 0); }, 0, 6 },
    };
    for (const Case &c : cases) {
        // The marker tells an error set by the call from a leftover one. The successful rect case
        // expects 0, so there the control has to clear the marker itself.
        SetLastError(0xDEAD);
        LRESULT r = c.call();
        // The pair 1 and 0 in the table stands for any nonzero result; the other results are
        // compared exactly.
        if (c.result == 1 && c.error == 0) EXPECT_NE(r, 0) << c.name;
        else EXPECT_EQ(r, c.result) << c.name;
        bool isRect = strstr(c.name, "rect") == c.name;
        if (c.error == 0xA0 && isRect) { EXPECT_TRUE(IsRectEmpty(&x.rc)) << c.name; }
        // The successful TXM_GETITEM case is neither a rect case nor an error, so its last error
        // is left unchecked.
        if (isRect || c.error) { EXPECT_EQ(GetLastError(), c.error) << c.name; }
    }
    // Column messages and navigation: results only; navigation leaves the last error alone.
    x.col = { TXCF_WIDTH, 0, NULL, 0 };
    EXPECT_EQ(g.send(TXM_GETCOLUMN, 1, (LPARAM)&x.col), 0);
    // Reading treats (WPARAM)-1 as an index past the only column and fails, whereas
    // TXM_DELETECOLUMN takes such an index to mean the last column.
    EXPECT_EQ(g.send(TXM_GETCOLUMN, (WPARAM)-1, (LPARAM)&x.col), 0);
    EXPECT_EQ(g.send(TXM_GETCOLUMN, 0, 0), 0);
    x.col.mask = TXCF_TEXT;
    // A NULL title buffer is refused here; it is not a size query as it is for the text of
    // TXM_GETITEM.
    EXPECT_EQ(g.send(TXM_GETCOLUMN, 0, (LPARAM)&x.col), 0);
    EXPECT_EQ(g.send(TXM_SETCOLUMN, 1, (LPARAM)&x.col), 0);
    SetLastError(777);
    EXPECT_EQ(g.next(TXGN_CHILD, b), nullptr);
    // 5 is not among the header's TXGN_ codes; an unknown code gives 0, just like a row without a
    // child.
    EXPECT_EQ(g.next(5, a), nullptr);
    EXPECT_EQ(g.next(TXGN_NEXT, kForeign), nullptr);
    EXPECT_EQ(g.next(TXGN_PARENT, alien), nullptr);
    EXPECT_EQ(GetLastError(), 777u);
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, 0), 1);
    SetLastError(0);
    // The call before removed the only column, so nothing is left to delete.
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, 0), 0);
    EXPECT_EQ(GetLastError(), 0xEu);
    // Refused handles caused no deletion notification.
    for (const Note &n : g.notes) EXPECT_NE(n.item.item.hItem, kForeign);
}

// Lists the tree in display order as text and level: the loop steps through siblings and the
// recursion goes down into children before the next sibling. Recursion depth equals tree depth,
// which is why the placement test calls it before building its 65535-level chain.
static std::vector<std::pair<std::wstring, int>> order(Grid &g)
{
    std::vector<std::pair<std::wstring, int>> out;
    std::function<void(HTXITEM, int)> walk = [&](HTXITEM h, int level) {
        for (; h; h = g.next(TXGN_NEXT, h)) {
            out.push_back({ g.text(h), level });
            walk(g.next(TXGN_CHILD, h), level + 1);
        }
    };
    walk(g.next(TXGN_ROOT), 0);
    return out;
}

// Each insertion position is tried on a small tree, whose order and levels are then compared as a
// whole. A and B share param 7 so that the later search has a duplicate to choose from.
TEST_P(GridApi, InsertionPlacementAndNavigation)
{
    Grid g(GetParam());
    HTXITEM a = g.insert(NULL, TXI_LAST, L"A", 7);
    HTXITEM b = g.insert(NULL, TXI_LAST, L"B", 7);
    HTXITEM a1 = g.insert(a, TXI_LAST, L"A1");
    HTXITEM a11 = g.insert(a1, TXI_LAST, L"A11");
    g.insert(a, TXI_FIRST, L"A0");                    // before the first child
    g.insert(a, TXI_LAST, L"A2");                     // after the last descendant
    g.insert(a, a1, L"A1+");                          // after a sibling's subtree
    g.insert(NULL, a, L"A+");                         // top level, after A's subtree
    g.insert(NULL, TXI_FIRST, L"first");
    std::vector<std::pair<std::wstring, int>> want = {
        { L"first", 0 }, { L"A", 0 }, { L"A0", 1 }, { L"A1", 1 }, { L"A11", 2 }, { L"A1+", 1 },
        { L"A2", 1 }, { L"A+", 0 }, { L"B", 0 } };
    EXPECT_EQ(order(g), want);
    EXPECT_EQ(g.send(TXM_GETCOUNT), 9);
    // Only direct children count: A0, A1, A1+ and A2, but not A11, which is under A1.
    EXPECT_EQ(g.children(a), 4u);
    EXPECT_EQ(g.text(g.next(TXGN_ROOT)), L"first");
    EXPECT_EQ(g.next(TXGN_PARENT, a11), a1);
    EXPECT_EQ(g.next(TXGN_PARENT, a), nullptr);
    EXPECT_EQ(g.text(g.next(TXGN_PREVIOUS, a1)), L"A0");
    EXPECT_EQ(g.next(TXGN_PREVIOUS, g.next(TXGN_ROOT)), nullptr);
    EXPECT_EQ(g.next(TXGN_CHILD, a1), a11);
    EXPECT_EQ(g.byParam(7), a);            // the first of two rows with one param
    EXPECT_EQ(g.byParam(99), nullptr);
    // Inserting rows gives none of them the caret.
    EXPECT_EQ(g.next(TXGN_CARET), nullptr);
    EXPECT_EQ(g.next(TXGN_NEXT, b), nullptr);
    // 40 rows one by one: the row array grows in 16-slot steps without a failure.
    for (int i = 0; i < 40; i++) ASSERT_NE(g.insert(b, TXI_LAST, L"x"), nullptr);
    EXPECT_EQ(g.children(b), 40u);
    // Levels end at 65535.
    HTXITEM deep = g.insert(NULL, TXI_LAST, L"d0");
    TXITEMPOSITION ip;
    // d0 is at level 0, so 65535 nested insertions put the last row exactly at level 65535, the
    // deepest allowed. One more insertion would need level 65536 and is refused.
    for (int level = 1; level <= 65535; level++) deep = g.insert(deep, TXI_LAST, L"");
    ASSERT_NE(deep, nullptr);
    SetLastError(0);
    EXPECT_EQ(g.insert(deep, TXI_LAST, L"too deep"), nullptr);
    EXPECT_EQ(GetLastError(), 0xA0u);
    // a1 would land at level 65536 and its child A11 at 65537. The move is refused as a whole, and
    // a1 must still be under a afterwards.
    ip = { deep, TXI_LAST, a1 };
    EXPECT_EQ(g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip), 0);
    EXPECT_EQ(GetLastError(), 0xA0u);
    EXPECT_EQ(g.next(TXGN_PARENT, a1), a);
}

// A move takes the whole subtree along, shifts the levels inside it and corrects the child counts
// of both the old and the new parent: c1 arrives under Q with g1 one level below it, leaving P and
// Q with one child each.
TEST_P(GridApi, MovesKeepShapeAndCounts)
{
    Grid g(GetParam());
    HTXITEM p = g.insert(NULL, TXI_LAST, L"P");
    HTXITEM q = g.insert(NULL, TXI_LAST, L"Q");
    HTXITEM c1 = g.insert(p, TXI_LAST, L"c1");
    g.insert(c1, TXI_LAST, L"g1");
    HTXITEM c2 = g.insert(p, TXI_LAST, L"c2");
    TXITEMPOSITION ip = { q, TXI_FIRST, c1 };
    ASSERT_EQ(g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip), 1);
    std::vector<std::pair<std::wstring, int>> want = { { L"P", 0 }, { L"c2", 1 }, { L"Q", 0 }, { L"c1", 1 }, { L"g1", 2 } };
    EXPECT_EQ(order(g), want);
    EXPECT_EQ(g.children(p), 1u);
    EXPECT_EQ(g.children(q), 1u);
    ip = { NULL, p, q };                              // behind its previous sibling: nothing moves
    // Naming the previous sibling as the anchor succeeds although nothing moves, unlike TXI_LAST
    // for a row that is already last, which fails with 0x10B in ErrorTable.
    EXPECT_EQ(g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip), 1);
    EXPECT_EQ(order(g), want);
    ip = { NULL, TXI_FIRST, c1 };                      // to the top level, first
    ASSERT_EQ(g.send(TXM_SETITEMPOSITION, 1, (LPARAM)&ip), 1);
    want = { { L"c1", 0 }, { L"g1", 1 }, { L"P", 0 }, { L"c2", 1 }, { L"Q", 0 } };
    EXPECT_EQ(order(g), want);
    (void)c2;

    // A subtree of 3000 rows to the end and back.
    HTXITEM big = g.insert(NULL, TXI_FIRST, L"big");
    HTXITEM sub = big;
    for (int i = 0; i < 2999; i++) {
        // Every seventh row goes directly under big, the others under sub, and every fifth row
        // becomes the next sub. Row 5 goes under row 0, row 6 under row 5, row 7 under big. Row 35
        // meets both rules and starts again at level 1, so the nesting never goes below level 8.
        HTXITEM r = g.insert(i % 7 ? sub : big, TXI_LAST, std::to_wstring(i));
        if (i % 5 == 0) sub = r;
    }
    auto before = order(g);
    ip = { NULL, TXI_LAST, big };
    ASSERT_EQ(g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip), 1);
    auto moved = order(g);
    ASSERT_EQ(moved.size(), before.size());
    // big plus 2999 rows make 3000 entries, first in the old list and last in the new one. Their
    // levels match as well, because big is at the top level in both places.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 3000, moved.end() - 3000));
    EXPECT_EQ(g.text(g.next(TXGN_ROOT)), L"c1");
    ip = { NULL, TXI_FIRST, big };
    ASSERT_EQ(g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip), 1);
    EXPECT_EQ(order(g), before);
}

TEST_P(GridApi, SubtreeDeletionSendsOneNotification)
{
    bool wide = GetParam();
    Grid g(wide);
    HTXITEM top = g.insert(NULL, TXI_LAST, L"top");
    HTXITEM a = g.insert(top, TXI_LAST, L"A", 42);
    // Three children with one child each: together with A, seven rows go in one deletion, yet only
    // A is reported.
    for (int i = 0; i < 3; i++) g.insert(g.insert(a, TXI_LAST, L"c"), TXI_LAST, L"gc");
    HTXITEM after = g.insert(top, TXI_LAST, L"after");
    g.clearNotes();
    SetLastError(0xDEAD);
    ASSERT_EQ(g.send(TXM_DELETEITEM, 0, (LPARAM)a), 1);
    // Success sets the last error to 0, so the 0xDEAD marker must be gone.
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_EQ(g.notes.size(), 1u);
    EXPECT_EQ(g.notes[0].code, wide ? -458 : -409);
    EXPECT_EQ(g.notes[0].item.item.hItem, a);
    // 0x44 is TXIF_PARAM | TXIF_CHILDREN: a handler may rely on lParam and cChildren. The count is
    // still the 3 direct children the row had before its subtree was removed.
    EXPECT_EQ(g.notes[0].item.item.mask, 0x44u);
    EXPECT_EQ(g.notes[0].item.item.lParam, 42);
    EXPECT_EQ(g.notes[0].item.item.cChildren, 3u);
    EXPECT_EQ(g.send(TXM_GETCOUNT), 2);
    EXPECT_EQ(g.children(top), 1u);
    EXPECT_EQ(g.next(TXGN_CHILD, top), after);
    EXPECT_EQ(g.send(TXM_DELETEITEM, 0, (LPARAM)a), 0);
    g.clearNotes();
    // For this message a 0 handle means all rows. They go with a single notification that names no
    // row, so a parent holding data per row must release all of it then.
    ASSERT_EQ(g.send(TXM_DELETEITEM, 0, 0), 1);
    ASSERT_EQ(g.notes.size(), 1u);
    EXPECT_EQ(g.notes[0].item.item.hItem, nullptr);
    EXPECT_EQ(g.notes[0].item.item.cChildren, 0u);
    EXPECT_EQ(g.send(TXM_GETCOUNT), 0);
}

// Sizes are bytes and include the terminator, which is one character wide: 2 bytes in the UTF-16
// class, 1 in the other. The buffer is filled with 0xCC so that a write outside the expected range
// shows.
TEST_P(GridApi, TextSizesWithGuardBytes)
{
    bool wide = GetParam();
    Grid g(wide);
    HTXITEM h = g.insert(NULL, TXI_LAST, L"Текст");    // 5 characters
    UINT cs = wide ? 2 : 1;
    struct Case { int size; int copied; };            // bytes of text written before the terminator
    // Expected for UTF-16: the size is rounded down to whole characters and one is kept for the
    // terminator. 11 bytes hold 5 characters, so 4 of text, 8 bytes, are copied; 2 bytes hold just
    // the terminator; -1 means nothing is written at all.
    const Case cases[] = {
        { 12, 10 }, { 11, 8 }, { 10, 8 }, { 6, 4 }, { 7, 4 }, { 2, 0 }, { 1, -1 }, { 0, -1 }, { -5, -1 } };
    for (const Case &c : cases) {
        int copied = c.copied;
        // The 8-bit text is 5 bytes at one byte per character, so from size 6 on it fits whole;
        // size 1 leaves room for the terminator only.
        if (!wide) copied = c.size >= 6 ? 5 : c.size >= 1 ? c.size - 1 : -1;
        BYTE buf[32];
        memset(buf, 0xCC, sizeof buf);
        TXITEM it;
        memset(&it, 0, sizeof it);
        // The text area starts 8 bytes into buf, so writes before it are caught too; the largest
        // size, 12, leaves another 12 guard bytes behind it.
        it.mask = TXIF_TEXT; it.hItem = h; it.pszText = buf + 8; it.cchTextMax = c.size;
        ASSERT_EQ(g.send(TXM_GETITEM, 0, (LPARAM)&it), 1) << c.size;
        for (int k = 0; k < 8; k++) EXPECT_EQ(buf[k], 0xCC) << c.size;
        int end = copied < 0 ? 0 : copied + (int)cs;
        // The check starts right after the terminator, not at the end of the given size: for
        // UTF-16 size 11 it begins at byte 18, although the buffer reaches to 19.
        for (int k = 8 + end; k < 32; k++) EXPECT_EQ(buf[k], 0xCC) << c.size << " at " << k;
        if (copied >= 0) {
            EXPECT_EQ(g.bytes(L"Текст").substr(0, copied), std::string((char *)buf + 8, copied)) << c.size;
            for (UINT k = 0; k < cs; k++) EXPECT_EQ(buf[8 + copied + k], 0) << c.size;
        }
    }
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_TEXT; it.hItem = h;
    ASSERT_EQ(g.send(TXM_GETITEM, 0, (LPARAM)&it), 1);
    // A NULL buffer asks for the size. UTF-16 gives 10 + 1 = 11, but the table above shows that 11
    // bytes cut the text, so a caller there needs one byte more for all of it.
    EXPECT_EQ(it.cchTextMax, wide ? 11 : 6);          // the size query: stored bytes + 1

    // Setting: size 0 or a NULL text is an empty text; odd wide sizes drop the half character;
    // a size that cannot be had fails with 8 and keeps the old text.
    ASSERT_TRUE(g.setText(h, 0, L""));
    EXPECT_EQ(g.text(h), L"");
    std::string b = g.bytes(L"абвг");
    it.pszText = (void *)b.data(); it.cchTextMax = wide ? 7 : 3;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(g.text(h), L"абв");
    it.cchTextMax = 0x7FFFFFF0;
    SetLastError(0);
    // b holds only 8 or 4 bytes of text, so the control has to refuse before it copies anything
    // from it.
    EXPECT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 0);
    EXPECT_EQ(GetLastError(), 8u);
    EXPECT_EQ(g.text(h), L"абв");
    TXINSERTSTRUCT is;
    memset(&is, 0, sizeof is);
    is.hInsertAfter = TXI_LAST; is.item.cchTextMax = 100;   // NULL text with a size
    HTXITEM e = (HTXITEM)g.send(TXM_INSERTITEM, 0, (LPARAM)&is);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(g.text(e), L"");
}

// Texts and params belong to cells and move with their column when others are inserted or deleted.
// The new grid already has one column, so the first one added gets index 1.
TEST_P(GridApi, ColumnsWithRows)
{
    Grid g(GetParam());
    HTXITEM r = g.insert(NULL, TXI_LAST, L"c0", 5);
    EXPECT_EQ(g.addColumn(L"end", 50), 1);
    EXPECT_EQ(g.addColumn(L"front", 60, 0), 0);       // before column 0: old column 0 becomes 1
    EXPECT_EQ(g.addColumn(L"past", 70, (WPARAM)-5), 3);  // positions compare unsigned: appended
    EXPECT_EQ(g.text(r, 1), L"c0");
    EXPECT_EQ(g.param(r, 1), 5);
    // The search looks only at column 0; param 5 has moved to column 1 with its cell.
    EXPECT_EQ(g.byParam(5), nullptr);      // column 0 is the new empty one
    ASSERT_TRUE(g.setText(r, 2, L"c2"));
    // A title given without a terminator reaches the header cut at its size.
    std::string t = g.bytes(L"ЗаголовокXXXX");
    TXCOLUMN col = { TXCF_TEXT | TXCF_WIDTH, 80, (void *)t.data(), (int)g.bytes(L"Заголовок").size() };
    ASSERT_NE(g.send(TXM_SETCOLUMN, 2, (LPARAM)&col), 0);
    char buf[64];
    memset(buf, 0x55, sizeof buf);
    col = { TXCF_TEXT | TXCF_WIDTH, 0, buf, sizeof buf };
    ASSERT_NE(g.send(TXM_GETCOLUMN, 2, (LPARAM)&col), 0);
    EXPECT_EQ(col.cx, 80);
    EXPECT_EQ(g.wide ? std::wstring((wchar_t *)buf) : fromBytes(buf, false), L"Заголовок");
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, 1), 1);         // the middle one
    EXPECT_EQ(g.text(r, 1), L"c2");
    // The columns are now front, end and past. Index 7 removes past, (WPARAM)-1 removes end, and 0
    // removes front, leaving none.
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, 7), 1);         // from the last on: the last
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, (WPARAM)-1), 1);
    EXPECT_EQ(g.send(TXM_DELETECOLUMN, 0), 1);
    // Without columns rows still go in; column 0 reads empty; nothing found by param.
    HTXITEM bare = g.insert(NULL, TXI_LAST, L"lost", 9);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(g.text(bare), L"");
    EXPECT_EQ(g.byParam(9), nullptr);
    EXPECT_EQ(g.addColumn(L"again", 40), 0);
    EXPECT_EQ(g.text(r), L"");
    // The new column gives the existing rows fresh cells with empty text and param 0, so the old
    // values do not return. Both rows match 0, and r comes first.
    EXPECT_EQ(g.byParam(0), r);
}

TEST_P(GridApi, NotificationCodesAndRecords)
{
    bool wide = GetParam();
    Grid g(wide);
    HTXITEM a = g.insert(NULL, TXI_LAST, L"A", 11);
    HTXITEM b = g.insert(a, TXI_LAST, L"B");
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE; it.hItem = a; it.state = TXIS_EXPANDED; it.stateMask = TXIS_EXPANDED;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    // A notification follows a change of state, not the message itself, so setting the same state
    // again stays silent.
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);   // unchanged: no second notification
    ASSERT_EQ(g.send(TXM_SELECTITEM, 0, (LPARAM)b), 1);
    ASSERT_EQ(g.send(TXM_SELECTITEM, 0, (LPARAM)b), 1);  // caret did not move
    g.send(WM_KEYDOWN, VK_F5, 0x3F0001);
    std::vector<int> want = { wide ? -455 : -406, wide ? -451 : -402, -412 };
    EXPECT_EQ(g.codes(), want);
    // ex and sel refer into g.notes, so they must not be used once clearNotes() has run further
    // down.
    const NMTXITEM &ex = g.notes[0].item;
    EXPECT_EQ(ex.hdr.idFrom, 1010u);
    EXPECT_EQ(ex.hdr.hwndFrom, g.hwnd);
    // 0xFE is every bit of the low byte except TXIF_TEXT: the record carries no text, so a handler
    // that needs it has to ask with TXM_GETITEM.
    EXPECT_EQ(ex.item.mask, 0xFEu);
    EXPECT_EQ(ex.item.lParam, 11);
    EXPECT_EQ(ex.item.cChildren, 1u);
    // The row has just changed to expanded, but the record shows 0, so this field does not give
    // the new state.
    EXPECT_EQ(ex.item.state, 0);
    const NMTXSELCHANGE &sel = g.notes[1].sel;
    EXPECT_EQ(sel.action, (UINT)TXC_UNKNOWN);
    EXPECT_EQ(sel.itemOld.hItem, nullptr);
    EXPECT_EQ(sel.itemNew.hItem, b);
    EXPECT_EQ(g.notes[2].key.wVKey, VK_F5);
    EXPECT_EQ(g.notes[2].key.flags, 0x3F0001u);
    // TXM_SELECTITEM opens collapsed ancestors, one notification each.
    it.state = 0;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    g.clearNotes();
    // Collapsing a did not put the caret on it, otherwise this call would send nothing. Selecting
    // b then has to expand a first, so that notification comes before the caret change.
    ASSERT_EQ(g.send(TXM_SELECTITEM, 0, (LPARAM)a), 1);
    ASSERT_EQ(g.send(TXM_SELECTITEM, 0, (LPARAM)b), 1);
    want = { wide ? -451 : -402, wide ? -455 : -406, wide ? -451 : -402 };
    EXPECT_EQ(g.codes(), want);
    EXPECT_EQ(g.state(a, -1, TXIS_EXPANDED), TXIS_EXPANDED);
}

// Selection is held per cell while expansion belongs to the row. Column -1 addresses the row as a
// whole, so setting or clearing the selection there reaches all its cells.
TEST_P(GridApi, StatesAndStyle)
{
    Grid g(GetParam(), TXS_CHECKBOXES);
    HTXITEM a = g.insert(NULL, TXI_LAST, L"A", 0, TXIS_SELECTED | TXIS_EXPANDED);
    g.addColumn(L"1", 40);
    g.addColumn(L"2", 40);
    EXPECT_EQ(g.state(a), TXIS_CHECKED | TXIS_EXPANDED);     // checked by style, selection dropped
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE; it.hItem = a; it.column = -1;
    it.state = TXIS_EXPANDED | TXIS_SELECTED; it.stateMask = TXIS_CHECKED | TXIS_SELECTED | TXIS_EXPANDED;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);       // TXIS_CHECKED never changes here
    EXPECT_EQ(g.state(a), TXIS_CHECKED | TXIS_EXPANDED | TXIS_SELECTED);
    for (int k = 0; k < 3; k++) EXPECT_EQ(g.state(a, k, TXIS_SELECTED), TXIS_SELECTED);
    // The row's selected bit is the OR of its cells'.
    it.column = 1; it.state = TXIS_EXPANDED; it.stateMask = TXIS_SELECTED | TXIS_EXPANDED;
    // Cells 0 and 2 are still selected, so the row's bit stays on. TXIS_EXPANDED is repeated in
    // state because it is in the mask, and a 0 there would collapse the row.
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(g.state(a, -1, TXIS_SELECTED), TXIS_SELECTED);
    it.column = -1; it.state = TXIS_EXPANDED;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(g.state(a, -1, TXIS_SELECTED), 0);
    it.column = 0; it.state = TXIS_EXPANDED | TXIS_SELECTED; it.stateMask = TXIS_SELECTED | TXIS_EXPANDED;
    ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(g.state(a, -1, TXIS_SELECTED), TXIS_SELECTED);
    // Switching the check boxes off is not taken over; other style bits are.
    SetWindowLongW(g.hwnd, GWL_STYLE, GetWindowLongW(g.hwnd, GWL_STYLE) & ~TXS_CHECKBOXES);
    // A row inserted after the style bit was cleared still starts out checked.
    EXPECT_EQ(g.state(g.insert(NULL, TXI_LAST, L"B"), -1, TXIS_CHECKED), TXIS_CHECKED);
    EXPECT_EQ(g.send(TXM_GETINDENT), 17);
    EXPECT_EQ(g.send(TXM_SETINDENT, 20), 0);
    EXPECT_EQ(g.send(TXM_GETINDENT), 20);
    EXPECT_NE(g.send(TXM_GETIMAGELIST, TXSIL_STATE), 0);
    EXPECT_EQ(g.send(TXM_GETIMAGELIST, 1), 0);
    HIMAGELIST mine = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
    EXPECT_EQ(g.send(TXM_SETIMAGELIST, TXSIL_NORMAL, (LPARAM)mine), 0);
    EXPECT_EQ(g.send(TXM_GETIMAGELIST, TXSIL_NORMAL), (LRESULT)mine);
}

TEST_P(GridApi, ReentrantParent)
{
    Grid g(GetParam());
    HTXITEM a = g.insert(NULL, TXI_LAST, L"A");
    HTXITEM b = g.insert(a, TXI_LAST, L"B");
    HTXITEM c = g.insert(NULL, TXI_LAST, L"C");
    // The parent deletes the row inside TXN_ITEMEXPANDED; the control finds it gone.
    g.onNotify = [&](Grid &gr, NMHDR *h) -> LRESULT {
        if ((int)h->code == TXN_ITEMEXPANDEDW || (int)h->code == TXN_ITEMEXPANDEDA) gr.send(TXM_DELETEITEM, 0, (LPARAM)a);
        return 0;
    };
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE; it.hItem = a; it.state = it.stateMask = TXIS_EXPANDED;
    EXPECT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(g.send(TXM_GETCOUNT), 1);
    (void)b;
    // Rows inserted in front during TXN_DELETEITEM: the row named is still the one deleted.
    g.onNotify = [&](Grid &gr, NMHDR *h) -> LRESULT {
        if ((int)h->code == TXN_DELETEITEMW || (int)h->code == TXN_DELETEITEMA) gr.insert(NULL, TXI_FIRST, L"new");
        return 0;
    };
    EXPECT_EQ(g.send(TXM_DELETEITEM, 0, (LPARAM)c), 1);
    EXPECT_EQ(g.send(TXM_GETCOUNT), 1);
    EXPECT_EQ(g.text(g.next(TXGN_ROOT)), L"new");
    // The parent destroys the control inside a key notification and a click.
    for (UINT msg : { (UINT)WM_KEYDOWN, (UINT)WM_LBUTTONDOWN }) {
        Grid d(GetParam());
        d.insert(NULL, TXI_LAST, L"row");
        // The handler is set only after the row is in, so no notification during the setup can
        // destroy the window. Each message needs its own Grid, since the window is gone after the
        // first notification.
        d.onNotify = [](Grid &gr, NMHDR *) -> LRESULT { DestroyWindow(gr.hwnd); return 0; };
        d.send(msg, msg == WM_KEYDOWN ? VK_DOWN : 0, msg == WM_KEYDOWN ? 0 : MAKELPARAM(30, 30));
        EXPECT_FALSE(IsWindow(d.hwnd));
    }
}

TEST(GridRegistration, TwiceAndGlobal)
{
    // 0 means that both classes were removed, which Windows refuses while a window of either class
    // exists. The second call finds neither and returns 2.
    EXPECT_EQ(UnregisterTreeControlEx(), 0);
    EXPECT_EQ(UnregisterTreeControlEx(), 2);
    EXPECT_NE(RegisterTreeControlEx(0), 0);
    // Registering again while the classes exist fails at the first one, hence 0.
    EXPECT_EQ(RegisterTreeControlEx(0), 0);
    WNDCLASSEXW wc = { sizeof wc };
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(NULL), L"TreeControlEx", &wc));
    EXPECT_EQ(wc.cbWndExtra, 30);
    // Masked with both bits, the style must equal CS_DBLCLKS alone, which proves that argument 0
    // leaves CS_GLOBALCLASS off.
    EXPECT_EQ(wc.style & (CS_DBLCLKS | CS_GLOBALCLASS), (UINT)CS_DBLCLKS);
    EXPECT_EQ(wc.lpfnWndProc, TreeControlExProc);
    EXPECT_EQ(UnregisterTreeControlEx(), 0);
    // The test does not undo this, so the classes stay registered globally for whatever runs after
    // it in the process.
    EXPECT_NE(RegisterTreeControlEx(1), 0);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(NULL), WC_TREECONTROLEXW, &wc));
    EXPECT_EQ(wc.style & CS_GLOBALCLASS, (UINT)CS_GLOBALCLASS);
    // Both classes are Unicode windows: an 8-bit creation still gets one window procedure.
    Grid g(false);
    EXPECT_TRUE(IsWindowUnicode(g.hwnd));
    EXPECT_EQ((WNDPROC)GetWindowLongPtrW(g.hwnd, GWLP_WNDPROC), TreeControlExProc);
}
