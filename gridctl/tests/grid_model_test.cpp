// A long seeded random sequence of inserts, moves, deletes, column changes, expansions and
// cell edits, run against the control and against a plain reference tree (a vector in
// display order with levels). After every step the control's answers must equal the
// reference's and the row store's own invariants must hold.
#include "txtest.h"
#include "txcontrol.h"
#include <random>

namespace {

// Both vectors hold one entry per column, so each column change has to update every row.
struct RRow {
    HTXITEM h;
    int level;
    bool expanded;
    std::vector<std::wstring> texts;
    std::vector<LPARAM> params;
};

// Rows are in pre-order, so a subtree is one contiguous run and depth alone defines the shape.
// Every edit must preserve that.
struct Model {
    std::vector<RRow> rows;
    int ncols = 1;
    // Returns the index just past row i's subtree. With levels 0, 1, 2, 1, 0, end(0) is 4 and
    // end(1) is 3.
    int end(int i) const {
        int j = i + 1;
        while (j < (int)rows.size() && rows[j].level > rows[i].level) j++;
        return j;
    }
    // In pre-order the nearest earlier row one level up is the parent. A top-level row finds none
    // and gets -1.
    int parent(int i) const {
        for (int j = i - 1; j >= 0; j--) if (rows[j].level == rows[i].level - 1) return j;
        return -1;
    }
    int find(HTXITEM h) const {
        for (size_t i = 0; i < rows.size(); i++) if (rows[i].h == h) return (int)i;
        return -1;
    }
    // Counts direct children only; deeper descendants lie in the same range but are skipped by
    // level.
    int children(int i) const {
        int n = 0;
        for (int j = i + 1; j < end(i); j++) n += rows[j].level == rows[i].level + 1;
        return n;
    }
    // Every ancestor must be expanded; the row's own flag affects only its descendants.
    bool visible(int i) const {
        for (int p = parent(i); p >= 0; p = parent(p)) if (!rows[p].expanded) return false;
        return true;
    }
};

class Runner {
public:
    Runner(unsigned seed, bool wide) : g(wide, TXS_HASLINES | TXS_LINESATROOT), rnd(seed) {}
    Grid g;
    Model m;
    std::mt19937 rnd;
    // Handles of deleted rows accumulate here for the whole run, to be tried again later as
    // invalid arguments.
    std::vector<HTXITEM> dead;

    // Returns 0 to n - 1, or -1 when there is nothing to choose, which callers treat as "no row".
    // Taking the generator's output modulo n keeps a seed's sequence reproducible.
    int pick(int n) { return n > 0 ? (int)(rnd() % (unsigned)n) : -1; }
    std::wstring word() {
        static const wchar_t *w[] = { L"", L"a", L"Загрузка", L"файл.zip", L"ёж", L"x y", L"Глава 12" };
        return w[pick(7)];
    }
    HTXITEM handle(int i) { return i >= 0 ? m.rows[i].h : NULL; }
    // A deleted row's address may come back as a new row's handle: only others count as stale.
    HTXITEM staleOrRow(int i) {
        if (dead.empty() || pick(10)) return handle(i);
        HTXITEM h = dead[pick((int)dead.size())];
        // If the address is in use again it names a live row, so the intended row is used instead.
        return m.find(h) < 0 ? h : handle(i);
    }

    // Works out first whether the control should accept the arguments and where the row should
    // land, then compares. Bad parents and unrelated siblings are generated on purpose.
    void insert() {
        int n = (int)m.rows.size();
        int p = pick(3) == 0 || !n ? -1 : pick(n);
        HTXITEM hp = staleOrRow(p);
        bool stale = hp != handle(p);
        int mode = pick(3);
        HTXITEM after = mode == 0 ? TXI_FIRST : mode == 1 ? TXI_LAST : NULL;
        int sib = -1;
        if (!after) {
            // The sibling is any row, so it is often not a child of the chosen parent and the
            // insert must be refused. In an empty tree the mode falls back to "last".
            sib = n ? pick(n) : -1;
            after = sib >= 0 ? m.rows[sib].h : TXI_LAST;
            if (sib < 0) mode = 1;
        }
        int level = p >= 0 ? m.rows[p].level + 1 : 0, pos = -1;
        bool ok = !stale;
        if (ok) {
            // With levels 0, 1, 2, 0 and parent 0, "first" gives 1 and "last" gives 3. Inserting
            // after a sibling has to skip that sibling's whole subtree.
            if (mode == 0) pos = p >= 0 ? p + 1 : 0;
            else if (mode == 1) pos = p >= 0 ? m.end(p) : n;
            else if (p < 0 ? m.rows[sib].level == 0 : m.parent(sib) == p) pos = m.end(sib);
            else ok = false;
        }
        std::wstring t = word();
        LPARAM prm = pick(12);
        // The marker value ensures that the error code checked below was set by this call.
        SetLastError(0xDEAD);
        HTXITEM h = g.insert(hp, after, t, prm, (WORD)(pick(2) ? TXIS_EXPANDED : 0) | TXIS_SELECTED);
        if (!ok) {
            ASSERT_EQ(h, nullptr);
            ASSERT_EQ(GetLastError(), 0xA0u);
            return;
        }
        ASSERT_NE(h, nullptr);
        // The expanded flag is read back from the control, so the reference starts from what was
        // actually stored.
        RRow r = { h, level, g.state(h, -1, TXIS_EXPANDED) != 0, {}, {} };
        for (int k = 0; k < m.ncols; k++) {
            r.texts.push_back(k == 0 ? t : L"");
            r.params.push_back(k == 0 ? prm : 0);
        }
        m.rows.insert(m.rows.begin() + pos, r);
    }

    // Destinations are computed as indexes in the list before the move, and j may be i itself or
    // lie inside its subtree.
    void move() {
        int n = (int)m.rows.size();
        if (!n) return;
        int i = pick(n), kind = pick(4), j = pick(n), np = -1, dest;
        TXITEMPOSITION ip = { NULL, NULL, m.rows[i].h };
        if (kind == 0) {                        // after a row
            ip.hInsertAfter = m.rows[j].h;
            np = m.parent(j);
            dest = m.end(j);
        } else if (kind == 1) {                 // under a row, first or last
            ip.hParent = m.rows[j].h;
            ip.hInsertAfter = pick(2) ? TXI_FIRST : TXI_LAST;
            np = j;
            dest = ip.hInsertAfter == TXI_FIRST ? j + 1 : m.end(j);
        } else {                                // top level
            ip.hInsertAfter = kind == 2 ? TXI_FIRST : TXI_LAST;
            dest = kind == 2 ? 0 : n;
        }
        int size = m.end(i) - i;
        SetLastError(0xDEAD);
        LRESULT r = g.send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip);
        // Refused when the target lies inside the moved block or directly behind it. For i = 2 and
        // size 3 that is 3, 4 or 5, while 2 is accepted.
        if (dest > i && dest - i <= size) {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(GetLastError(), 0x10Bu);
            return;
        }
        ASSERT_EQ(r, 1);
        // This must be read before the erase shifts the indexes. The whole block moves by the same
        // number of levels.
        int delta = (np >= 0 ? m.rows[np].level + 1 : 0) - m.rows[i].level;
        std::vector<RRow> block(m.rows.begin() + i, m.rows.begin() + i + size);
        for (RRow &b : block) b.level += delta;
        m.rows.erase(m.rows.begin() + i, m.rows.begin() + i + size);
        // Removing the block shifts later rows forward: with i = 1, size 2 and dest 5, the insert
        // position becomes 3.
        if (dest > i) dest -= size;
        m.rows.insert(m.rows.begin() + dest, block.begin(), block.end());
    }

    void remove() {
        int n = (int)m.rows.size();
        if (!n) return;
        int i = pick(n), e = m.end(i);
        ASSERT_EQ(g.send(TXM_DELETEITEM, 0, (LPARAM)m.rows[i].h), 1);
        // Deleting a row takes its descendants along, so all their handles are retired before the
        // entries go.
        for (int k = i; k < e; k++) dead.push_back(m.rows[k].h);
        m.rows.erase(m.rows.begin() + i, m.rows.begin() + e);
    }

    void columns() {
        if (pick(2) || m.ncols == 0) {
            if (m.ncols >= 5) return;
            // The position may be one past the end, which must be clamped: with 2 columns, 3
            // becomes 2.
            int pos = pick(m.ncols + 2);
            ASSERT_EQ(g.addColumn(L"col", 30 + pick(40), pos), std::min(pos, m.ncols));
            for (RRow &r : m.rows) {
                r.texts.insert(r.texts.begin() + std::min(pos, m.ncols), L"");
                r.params.insert(r.params.begin() + std::min(pos, m.ncols), 0);
            }
            m.ncols++;
        } else {
            // An index equal to the column count removes the last column. Even the only column can
            // go, after which the next call always adds one.
            int idx = pick(m.ncols + 1), at = std::min(idx, m.ncols - 1);
            ASSERT_EQ(g.send(TXM_DELETECOLUMN, idx), 1);
            for (RRow &r : m.rows) {
                r.texts.erase(r.texts.begin() + at);
                r.params.erase(r.params.begin() + at);
            }
            m.ncols--;
        }
    }

    void expand() {
        int i = pick((int)m.rows.size());
        if (i < 0) return;
        TXITEM it;
        memset(&it, 0, sizeof it);
        it.mask = TXIF_STATE; it.hItem = m.rows[i].h; it.column = -1;
        // The mask limits the change to the expanded bit. Rows without children are toggled as
        // well.
        it.stateMask = TXIS_EXPANDED; it.state = m.rows[i].expanded ? 0 : TXIS_EXPANDED;
        ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
        m.rows[i].expanded = !m.rows[i].expanded;
    }

    void edit() {
        int i = pick((int)m.rows.size());
        if (i < 0 || !m.ncols) return;
        int k = pick(m.ncols);
        std::wstring t = word();
        ASSERT_TRUE(g.setText(m.rows[i].h, k, t));
        m.rows[i].texts[k] = t;
        TXITEM it;
        memset(&it, 0, sizeof it);
        // Just 12 values are in use, so many rows share one and the lookup by parameter has to
        // choose among duplicates.
        it.mask = TXIF_PARAM; it.hItem = m.rows[i].h; it.column = k; it.lParam = pick(12);
        ASSERT_EQ(g.send(TXM_SETITEM, 0, (LPARAM)&it), 1);
        m.rows[i].params[k] = it.lParam;
    }

    void check() {
        TXCONTROL *c = txFromWindow(g.hwnd);
        ASSERT_NE(c, nullptr) << IsWindow(g.hwnd);
        // The store is checked first, since the comparisons below walk through it.
        const char *broken = txCheckStore(c);
        ASSERT_EQ(broken, nullptr) << broken;
        ASSERT_EQ(g.send(TXM_GETCOUNT), (LRESULT)m.rows.size());
        // Pre-order by navigation equals the reference order.
        std::vector<std::pair<HTXITEM, int>> seen;
        std::function<void(HTXITEM, int)> walk = [&](HTXITEM h, int level) {
            for (; h; h = g.next(TXGN_NEXT, h)) {
                seen.push_back({ h, level });
                walk(g.next(TXGN_CHILD, h), level + 1);
            }
        };
        walk(g.next(TXGN_ROOT), 0);
        // Equal sizes make the indexing of seen valid in the loop below.
        ASSERT_EQ(seen.size(), m.rows.size());
        TXITEM it;
        RECT rc;
        int shown = 0;
        for (size_t i = 0; i < m.rows.size(); i++) {
            const RRow &r = m.rows[i];
            ASSERT_EQ(seen[i].first, r.h) << i;
            ASSERT_EQ(seen[i].second, r.level) << i;
            ASSERT_EQ(g.children(r.h), (UINT)m.children((int)i)) << i;
            ASSERT_EQ(g.next(TXGN_PARENT, r.h), handle(m.parent((int)i))) << i;
            for (int k = 0; k < m.ncols; k++) {
                ASSERT_EQ(g.text(r.h, k), r.texts[k]) << i << "," << k;
                ASSERT_EQ(g.param(r.h, k), r.params[k]) << i << "," << k;
            }
            memset(&it, 0, sizeof it);
            it.hItem = r.h; it.column = -1;
            LRESULT ok = g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
            // A rectangle is granted exactly when all ancestors are expanded. Rows scrolled out of
            // view still count, so the total must match the control's visible count.
            ASSERT_EQ(ok != 0, m.visible((int)i)) << i;
            if (ok) shown++;
        }
        ASSERT_EQ((int)txVisibleCount(c), shown);
        for (HTXITEM h : dead)                                       // refused, untouched
            if (m.find(h) < 0) { ASSERT_EQ(g.children(h), 12345u); }
        LPARAM v = pick(12);
        HTXITEM want = NULL;
        // The lookup must return the first match in display order by the column 0 parameter, or
        // NULL if there is none or no column exists.
        for (const RRow &r : m.rows) if (m.ncols && r.params[0] == v) { want = r.h; break; }
        ASSERT_EQ(g.byParam(v), want);
    }

    size_t peak = 0, moved = 0;
    void run(int steps) {
        for (int s = 0; s < steps; s++) {
            peak = std::max(peak, m.rows.size());
            int op = pick(1000);
            // Above 300 rows inserts are redirected to the other operations, so 530 - 500 = 30
            // would become 530, a move. This bounds the cost of the full check after each step.
            if (m.rows.size() > 300 && op < 500) op += 500;
            if (op < 500) insert();
            else if (op < 620) move();
            else if (op < 680) remove();
            else if (op < 730) columns();
            else if (op < 850) expand();
            else if (op < 997) edit();
            else {
                // A null item deletes every row.
                ASSERT_EQ(g.send(TXM_DELETEITEM, 0, 0), 1);
                for (const RRow &r : m.rows) dead.push_back(r.h);
                m.rows.clear();
            }
            // A failed ASSERT leaves only the helper it is in, so the run has to stop itself here
            // and report the step.
            if (::testing::Test::HasFatalFailure()) { ADD_FAILURE() << "step " << s << " op " << op; return; }
            check();
            if (::testing::Test::HasFatalFailure()) { ADD_FAILURE() << "after step " << s << " op " << op; return; }
            // Painting every 64 steps also exercises drawing on the changing tree.
            if (s % 64 == 0) { InvalidateRect(g.hwnd, NULL, TRUE); UpdateWindow(g.hwnd); }
        }
    }
};

}  // namespace

TEST(GridModel, RandomSequencesMatchTheReference)
{
    for (unsigned seed : { 1u, 7u, 2024u }) {
        SCOPED_TRACE(seed);
        // Seed 7 runs the narrow variant and the other two the wide one.
        Runner r(seed, seed != 7);
        r.run(3000);
        EXPECT_GT(r.peak, 100u);                     // the sequence reached a sizeable tree
        printf("seed %u: peak %u rows, %u columns at the end\n", seed, (unsigned)r.peak, (unsigned)r.m.ncols);
        if (::testing::Test::HasFatalFailure()) return;
    }
}
