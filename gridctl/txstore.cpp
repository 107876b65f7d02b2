// Row store of the grid control: the rows in display order in a treap (split and merge by
// position), each tree node augmented with its subtree's row count, visible-row count and
// level range; a hash set of row addresses that validates handles without touching them;
// a hash map from column-0 params to rows. Display order is pre-order with levels, so
// parents, siblings and subtree ends are found by searching the level range.
#include "txcontrol.h"
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

// Finds rows by counting: no row stores its index; it follows from the subtree counts on the way
// down from the root or up to it. Structural edits split the tree, change a part and merge it
// again, while update renews the counts on the way back, and the code that sets a new root clears
// its up link. The handle set and the param map are separate from the tree: cutting and pasting
// leave them alone, while txFreeNode takes a row out of both. Visibility is stored in each row and
// is recomputed for whole runs by txRelabel.
static UINT sz(const TXNODE *t) { return t ? t->nSub : 0; }
static UINT vis(const TXNODE *t) { return t ? t->nSubVisible : 0; }

// Recomputes a node's summary from its children, which must already be correct, so changes are
// updated from the bottom up. It also sets the children's up links, but not the node's own.
static void update(TXNODE *t)
{
    t->nSub = 1 + sz(t->left) + sz(t->right);
    t->nSubVisible = (t->fHidden ? 0 : 1) + vis(t->left) + vis(t->right);
    WORD lo = t->wLevel, hi = t->wLevel;
    if (t->left) {
        t->left->up = t;
        if (t->left->wMinLevel < lo) lo = t->left->wMinLevel;
        if (t->left->wMaxLevel > hi) hi = t->left->wMaxLevel;
    }
    if (t->right) {
        t->right->up = t;
        if (t->right->wMinLevel < lo) lo = t->right->wMinLevel;
        if (t->right->wMaxLevel > hi) hi = t->right->wMaxLevel;
    }
    t->wMinLevel = lo;
    t->wMaxLevel = hi;
}

// Puts the first k rows into *l and the rest into *r. The up links of the two results may be stale
// until a merge or the caller sets them.
static void split(TXNODE *t, UINT k, TXNODE **l, TXNODE **r)
{
    if (!t) { *l = *r = NULL; return; }
    // Here t and its right side belong to the rest, and only the left side is divided further.
    if (k <= sz(t->left)) {
        split(t->left, k, l, &t->left);
        *r = t;
    } else {
        // The left side and t itself are already counted off: with 4 rows on the left and k = 6,
        // one row is still to come from the right.
        split(t->right, k - sz(t->left) - 1, &t->right, r);
        *l = t;
    }
    update(t);
}

// Joins two trees where the rows of a precede those of b. The root with the higher priority stays
// on top, which keeps the expected depth logarithmic whatever the order of insertion.
static TXNODE *merge(TXNODE *a, TXNODE *b)
{
    if (!a) return b;
    if (!b) return a;
    if (a->prio > b->prio) {
        a->right = merge(a->right, b);
        update(a);
        return a;
    }
    b->left = merge(a, b->left);
    update(b);
    return b;
}

// A xorshift step whose results serve as treap priorities; a seed of zero would stay zero.
static UINT nextRand(TXCONTROL *c)
{
    UINT x = c->seed;
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    return c->seed = x;
}

// ---- handle set -------------------------------------------------------------------------

static UINT hashPtr(const void *p, UINT cap)
{
    UINT h = (UINT)(uintptr_t)p * 2654435761u;
    // The mask works as a remainder only because the capacity is a power of two.
    return (h ^ (h >> 15)) & (cap - 1);
}

// The new capacity must be a power of two above the number of entries, or the probing would not
// end. On failure the old table stays in use.
static BOOL handleRehash(TXCONTROL *c, UINT cap)
{
    TXNODE **tab = (TXNODE **)calloc(cap, sizeof(TXNODE *));
    if (!tab) return FALSE;
    for (UINT i = 0; i < c->handleCap; i++) {
        TXNODE *n = c->handles[i];
        if (!n) continue;
        UINT j = hashPtr(n, cap);
        while (tab[j]) j = (j + 1) & (cap - 1);
        tab[j] = n;
    }
    free(c->handles);
    c->handles = tab;
    c->handleCap = cap;
    return TRUE;
}

BOOL txReserve(TXCONTROL *c, UINT extraRows)
{
    UINT need = c->nRows + extraRows;
    // The first test catches an overflow of the sum; the limit keeps 2 * need + 2 and the doubling
    // below within 32 bits.
    if (need < c->nRows || need > 0x20000000) return FALSE;
    // Keeps the table at most half full: 31 rows need 64 slots, while 32 rows need 66 and so get
    // 128.
    UINT cap = c->handleCap;
    while (cap < 2 * need + 2) cap *= 2;
    return cap == c->handleCap || handleRehash(c, cap);
}

// Adds the address without looking for an earlier entry, so a row must be added just once.
BOOL txHandleAdd(TXCONTROL *c, TXNODE *n)
{
    if (!txReserve(c, 1)) return FALSE;
    UINT j = hashPtr(n, c->handleCap);
    while (c->handles[j]) j = (j + 1) & (c->handleCap - 1);
    c->handles[j] = n;
    return TRUE;
}

// Compares addresses without reading through p, so a handle of a deleted row can be passed. The
// search ends at an empty slot, which exists because the table is at most half full.
static BOOL handleHas(TXCONTROL *c, const void *p)
{
    if (!p) return FALSE;
    UINT mask = c->handleCap - 1;
    for (UINT j = hashPtr(p, c->handleCap); c->handles[j]; j = (j + 1) & mask)
        if (c->handles[j] == p) return TRUE;
    return FALSE;
}

static void handleRemove(TXCONTROL *c, TXNODE *n)
{
    UINT mask = c->handleCap - 1, j = hashPtr(n, c->handleCap);
    while (c->handles[j] != n) {
        // An empty slot ends the probe chain, so the row is not in the set.
        if (!c->handles[j]) return;
        j = (j + 1) & mask;
    }
    // Backward-shift deletion keeps every probe chain unbroken.
    UINT hole = j;
    for (UINT k = (j + 1) & mask; c->handles[k]; k = (k + 1) & mask) {
        UINT home = hashPtr(c->handles[k], c->handleCap);
        // An entry may fill the hole only if its home slot is not behind the hole. With the hole
        // at 5 and an entry at 7, home 4 gives 3 >= 2 and it moves, while home 6 gives 1 >= 2 and
        // it stays. The mask handles the wrap at the end of the table.
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            c->handles[hole] = c->handles[k];
            hole = k;
        }
    }
    c->handles[hole] = NULL;
}

// ---- param map --------------------------------------------------------------------------
// A bucket per distinct param; a row knows its slot in its bucket. When memory runs out the
// map is dropped (params NULL) and lookups scan the rows until the next rebuild succeeds.

static UINT hashParam(LPARAM v, UINT cap)
{
    // Takes the low 32 bits; params that differ only above them share a hash, and paramFind tells
    // them apart by the full key.
    UINT h = (UINT)v * 2246822519u;
    return (h ^ (h >> 13)) & (cap - 1);
}

// Frees the buckets and their lists, not the rows. With params NULL, adding and removing do
// nothing.
static void paramDrop(TXCONTROL *c)
{
    if (!c->params) return;
    for (UINT i = 0; i < c->paramCap; i++)
        if (c->params[i]) { free(c->params[i]->rows); free(c->params[i]); }
    free(c->params);
    c->params = NULL;
    c->paramCap = c->paramUsed = 0;
}

// Starts at 64 slots and doubles. The buckets themselves stay where they are, so the rows' slot
// numbers remain valid; on failure the old map is unchanged.
static BOOL paramGrow(TXCONTROL *c)
{
    UINT cap = c->paramCap ? c->paramCap * 2 : 64;
    TXPBUCKET **tab = (TXPBUCKET **)calloc(cap, sizeof(TXPBUCKET *));
    if (!tab) return FALSE;
    for (UINT i = 0; i < c->paramCap; i++) {
        TXPBUCKET *b = c->params[i];
        if (!b) continue;
        UINT j = hashParam(b->key, cap);
        while (tab[j]) j = (j + 1) & (cap - 1);
        tab[j] = b;
    }
    free(c->params);
    c->params = tab;
    c->paramCap = cap;
    return TRUE;
}

// Requires an existing map with an empty slot, which txParamAdd ensures by keeping it at most half
// full.
static UINT paramFind(TXCONTROL *c, LPARAM key)   // slot of the bucket, or the empty slot to use
{
    UINT mask = c->paramCap - 1, j = hashParam(key, c->paramCap);
    while (c->params[j] && c->params[j]->key != key) j = (j + 1) & mask;
    return j;
}

void txParamAdd(TXCONTROL *c, TXNODE *n)
{
    if (!c->params || !c->nColumns) return;
    LPARAM key = n->cells[0]->lParam;
    UINT j = paramFind(c, key);
    TXPBUCKET *b = c->params[j];
    if (!b) {
        // Growing moves the buckets, so the slot has to be searched again. At 64 slots this
        // happens with the 33rd distinct param.
        if (2 * (c->paramUsed + 1) > c->paramCap) {
            if (!paramGrow(c)) { paramDrop(c); return; }
            j = paramFind(c, key);
        }
        b = (TXPBUCKET *)calloc(1, sizeof(TXPBUCKET));
        // An incomplete map would make lookups miss rows, so the map is given up as a whole and
        // the slower scan takes over.
        if (!b) { paramDrop(c); return; }
        b->key = key;
        c->params[j] = b;
        c->paramUsed++;
    }
    if (b->n == b->cap) {
        UINT cap = b->cap ? b->cap * 2 : 2;
        TXNODE **rows = (TXNODE **)realloc(b->rows, cap * sizeof(TXNODE *));
        // A failed realloc leaves the old list with the bucket, and paramDrop frees it from there.
        if (!rows) { paramDrop(c); return; }
        b->rows = rows;
        b->cap = cap;
    }
    n->iParamSlot = b->n;
    b->rows[b->n++] = n;
}

// Finds the bucket by the param now in column 0, so it must be called before that param is changed
// or the cell is freed.
void txParamRemove(TXCONTROL *c, TXNODE *n)
{
    if (!c->params || !c->nColumns) return;
    UINT j = paramFind(c, n->cells[0]->lParam);
    TXPBUCKET *b = c->params[j];
    // A row that is not in the map is ignored.
    if (!b || n->iParamSlot >= b->n || b->rows[n->iParamSlot] != n) return;
    // The last row takes the free place, which avoids shifting the list but mixes its order;
    // txFindByParam therefore compares positions.
    TXNODE *last = b->rows[--b->n];
    b->rows[n->iParamSlot] = last;
    last->iParamSlot = n->iParamSlot;
    if (b->n) return;
    free(b->rows);
    free(b);
    c->params[j] = NULL;
    c->paramUsed--;
    UINT mask = c->paramCap - 1, hole = j;
    // An emptied bucket is closed up like a hole in the handle set, so later buckets stay
    // reachable.
    for (UINT k = (j + 1) & mask; c->params[k]; k = (k + 1) & mask) {
        UINT home = hashParam(c->params[k]->key, c->paramCap);
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            c->params[hole] = c->params[k];
            hole = k;
        }
    }
    c->params[hole] = NULL;
}

// Builds the map anew from the rows. If memory runs out on the way, txParamAdd drops it and the
// remaining calls do nothing.
void txParamRebuild(TXCONTROL *c)
{
    paramDrop(c);
    if (!c->nColumns || !paramGrow(c)) return;
    txForEach(c->root, [c](TXNODE *n) { txParamAdd(c, n); });
}

// ---- record -----------------------------------------------------------------------------

TXCONTROL *txAllocControl(void)
{
    TXCONTROL *c = (TXCONTROL *)calloc(1, sizeof(TXCONTROL));
    if (!c) return NULL;
    c->cbSize = sizeof(TXCONTROL);
    // Slots are a mere count that limits the number of rows; no memory is tied to them here.
    c->nSlots = 16;
    c->nColumns = 1;
    c->iCaretRow = -1;
    c->seed = 0x9E3779B9u ^ (UINT)(uintptr_t)c;
    c->pcxColumns = (int *)calloc(1, sizeof(int));
    c->handleCap = 64;
    c->handles = (TXNODE **)calloc(c->handleCap, sizeof(TXNODE *));
    // Whichever allocation failed, the others are released; free and paramDrop both accept NULL.
    if (!c->pcxColumns || !c->handles || !paramGrow(c)) {
        free(c->pcxColumns);
        free(c->handles);
        paramDrop(c);
        free(c);
        return NULL;
    }
    return c;
}

// The row must already be out of the tree, since no tree link is mended here. It leaves the param
// map before its cells are freed, because the map is searched by the param in its first cell.
void txFreeNode(TXCONTROL *c, TXNODE *n)
{
    handleRemove(c, n);
    txParamRemove(c, n);
    for (UINT k = 0; k < c->nColumns; k++) free(n->cells[k]);
    free(n->cells);
    free(n);
}

// The top node's up link must be NULL, or the climb would go on into the tree the run was cut
// from.
static void freeRun(TXCONTROL *c, TXNODE *t)
{
    // Iterative post-order: a long run must not exhaust the stack.
    while (t) {
        // The link to a child is cut before descending, so on return that side counts as done.
        if (t->left) { TXNODE *l = t->left; t->left = NULL; l->up = t; t = l; continue; }
        if (t->right) { TXNODE *r = t->right; t->right = NULL; r->up = t; t = r; continue; }
        TXNODE *up = t->up;
        txFreeNode(c, t);
        t = up;
    }
}

void txDeleteAll(TXCONTROL *c)
{
    TXNODE *t = c->root;
    c->root = NULL;
    if (t) t->up = NULL;
    freeRun(c, t);
    c->nRows = 0;
}

// Rows go first, because freeing them still uses the handle set, the param map and the column
// count. The state image list is not handled here, but in destroyRecord.
void txFreeControl(TXCONTROL *c)
{
    if (!c) return;
    txDeleteAll(c);
    free(c->pcxColumns);
    if (c->himlNormal) ImageList_Destroy(c->himlNormal);
    paramDrop(c);
    free(c->handles);
    free(c);
}

// Moves the slot count by one step of 16 in a call: up when none is free, down when 16 or more are
// free.
int txResizeRows(TXCONTROL *c)
{
    UINT freeSlots = c->nSlots - c->nRows;
    if (freeSlots == 0) {
        if (c->nSlots > 0x7FFFFFF0u - 16 || !txReserve(c, 16)) return ERROR_NOT_ENOUGH_MEMORY;
        c->nSlots += 16;
    } else if (freeSlots >= 16) {
        c->nSlots -= 16;
        // The handle table shrinks only when it is far too large: with 20 rows, 1024 slots go down
        // to 256, since 256 / 8 = 32 no longer exceeds 36. The margin avoids constant rehashing.
        UINT cap = c->handleCap;
        while (cap > 64 && cap / 8 > c->nRows + 16) cap /= 2;
        if (cap != c->handleCap) handleRehash(c, cap);   // a failure keeps the larger table
    }
    return 0;
}

// ---- positions --------------------------------------------------------------------------

int txFindItem(TXCONTROL *c, HTXITEM h)
{
    // The handle has to pass this test before txIndexOf follows its links.
    if (!handleHas(c, h)) return -1;
    return txIndexOf(h);
}

// Counts the rows before n: its own left side, and for each step up from a right child the parent
// and the parent's left side. With 2 rows on its left, below a parent that has 3 on its left, the
// index is 2 + 3 + 1 = 6.
int txIndexOf(TXNODE *n)
{
    UINT i = sz(n->left);
    for (; n->up; n = n->up)
        if (n->up->right == n) i += sz(n->up->left) + 1;
    return (int)i;
}

// An index out of range, including -1, gives NULL; callers pass failed searches straight in.
TXNODE *txRowAt(TXCONTROL *c, int i)
{
    if (i < 0 || (UINT)i >= c->nRows) return NULL;
    TXNODE *t = c->root;
    UINT k = (UINT)i;
    while (t) {
        UINT ls = sz(t->left);
        if (k < ls) t = t->left;
        else if (k == ls) return t;
        else { k -= ls + 1; t = t->right; }
    }
    return NULL;
}

// Returns the first index from `from` on whose level is at most `level`, or -1. base is the index
// of the subtree's first row.
static int firstLE(const TXNODE *t, UINT base, UINT from, UINT level)
{
    while (t) {
        // The lowest level of the subtree shows at once whether a search in it can succeed.
        if (t->wMinLevel > level || base + t->nSub <= from) return -1;
        UINT me = base + sz(t->left);
        if (from < me) {
            // The left side comes first, because its rows precede t.
            int r = firstLE(t->left, base, from, level);
            if (r >= 0) return r;
        }
        if (me >= from && t->wLevel <= level) return (int)me;
        base = me + 1;
        t = t->right;
    }
    return -1;
}

// The mirror image of firstLE: the last index up to `to`, so the right side is searched first.
static int lastLE(const TXNODE *t, UINT base, UINT to, UINT level)
{
    while (t) {
        if (t->wMinLevel > level || base > to) return -1;
        UINT me = base + sz(t->left);
        if (to > me) {
            int r = lastLE(t->right, me + 1, to, level);
            if (r >= 0) return r;
        }
        if (me <= to && t->wLevel <= level) return (int)me;
        t = t->left;
    }
    return -1;
}

// Returns the row count when there is no such row, so the result can serve directly as the end of
// a run.
int txFirstAtOrBelow(TXCONTROL *c, UINT from, UINT level)
{
    if (from >= c->nRows) return (int)c->nRows;
    int r = firstLE(c->root, 0, from, level);
    return r < 0 ? (int)c->nRows : r;
}

int txLastAtOrBelow(TXCONTROL *c, int to, UINT level)
{
    if (to < 0) return -1;
    if ((UINT)to >= c->nRows) to = (int)c->nRows - 1;
    return lastLE(c->root, 0, (UINT)to, level);
}

// ---- navigation -------------------------------------------------------------------------

int txGetParent(TXCONTROL *c, int i)
{
    TXNODE *n = txRowAt(c, i);
    if (!n || n->wLevel == 0) return -1;
    // In pre-order the parent is the nearest earlier row with a lower level.
    return txLastAtOrBelow(c, i - 1, n->wLevel - 1u);
}

// With toEnd set it returns the end of the row's subtree instead of failing. For the levels 0 1 2
// 1 0, row 1 gives 3 either way; row 3 gives 4 with toEnd and -1 without, as row 4 has a lower
// level.
int txGetNextSibling(TXCONTROL *c, int i, BOOL toEnd)
{
    TXNODE *n = txRowAt(c, i);
    if (!n) return toEnd ? (int)c->nRows : -1;
    int j = txFirstAtOrBelow(c, (UINT)i + 1, n->wLevel);
    if ((UINT)j >= c->nRows) return toEnd ? (int)c->nRows : -1;
    if (txRowAt(c, j)->wLevel == n->wLevel) return j;
    return toEnd ? j : -1;
}

int txGetPrevSibling(TXCONTROL *c, int i)
{
    TXNODE *n = txRowAt(c, i);
    if (!n || i == 0) return -1;
    int j = txLastAtOrBelow(c, i - 1, n->wLevel);
    // If the row found has a lower level, it is the parent, and no sibling comes before i.
    return (j >= 0 && txRowAt(c, j)->wLevel == n->wLevel) ? j : -1;
}

int txGetNthChild(TXCONTROL *c, int i, UINT n)
{
    TXNODE *p = txRowAt(c, i);
    if (!p || n >= p->nChildren) return -1;
    // The first child directly follows its parent; the others are reached sibling by sibling, so
    // the time grows with n.
    int j = i + 1;
    for (UINT k = 0; k < n && j >= 0; k++) j = txGetNextSibling(c, j, FALSE);
    return j;
}

// Expects i itself to be visible. A collapsed row is passed together with its whole subtree.
int txGetNextVisible(TXCONTROL *c, int i)
{
    TXNODE *n = txRowAt(c, i);
    if (!n || (UINT)i + 1 >= c->nRows) return -1;
    if (!n->nChildren || (n->wState & TXIS_EXPANDED)) return i + 1;
    int e = txGetNextSibling(c, i, TRUE);
    return (UINT)e >= c->nRows ? -1 : e;
}

static int lastVisibleUpTo(const TXNODE *t, UINT base, UINT to)
{
    // Last row at or before `to` that is not hidden.
    while (t) {
        // Skips a subtree that starts too late or holds no visible row.
        if (base > to || !t->nSubVisible) return -1;
        UINT me = base + sz(t->left);
        if (me < to) {
            int r = lastVisibleUpTo(t->right, me + 1, to);
            if (r >= 0) return r;
        }
        if (me <= to && !t->fHidden) return (int)me;
        t = t->left;
    }
    return -1;
}

int txGetPrevVisible(TXCONTROL *c, int i)
{
    // i may equal the row count, which asks for the last visible row.
    if (i <= 0 || (UINT)i > c->nRows) return -1;
    return lastVisibleUpTo(c->root, 0, (UINT)i - 1);
}

// For a hidden row this gives its outermost collapsed ancestor, because the rows between the two
// are hidden as well.
int txVisibleAtOrBefore(TXCONTROL *c, int i)
{
    if (i < 0 || !c->nRows) return -1;
    if ((UINT)i >= c->nRows) i = (int)c->nRows - 1;
    return lastVisibleUpTo(c->root, 0, (UINT)i);
}

// Without a right side, the next row is the first ancestor reached from its left; after the last
// row the climb ends at NULL.
TXNODE *txNextRow(TXNODE *t)
{
    if (t->right) {
        t = t->right;
        while (t->left) t = t->left;
        return t;
    }
    while (t->up && t->up->right == t) t = t->up;
    return t->up;
}

UINT txVisibleCount(TXCONTROL *c) { return vis(c->root); }

// Descends by visible counts while base adds up the full counts, so the result is an index among
// the rows, hidden ones included.
int txNthVisible(TXCONTROL *c, UINT k)
{
    const TXNODE *t = c->root;
    UINT base = 0;
    if (k >= vis(t)) return -1;
    while (t) {
        UINT lv = vis(t->left);
        if (k < lv) { t = t->left; continue; }
        k -= lv;
        if (!t->fHidden) {
            if (k == 0) return (int)(base + sz(t->left));
            k--;
        }
        base += sz(t->left) + 1;
        t = t->right;
    }
    return -1;
}

// The inverse of txNthVisible; a hidden row has no visible index and gives -1.
int txVisibleIndex(TXCONTROL *c, int i)
{
    TXNODE *n = txRowAt(c, i);
    if (!n || n->fHidden) return -1;
    UINT k = vis(n->left);
    for (; n->up; n = n->up)
        if (n->up->right == n) k += vis(n->up->left) + (n->up->fHidden ? 0 : 1);
    return (int)k;
}

int txLastVisible(TXCONTROL *c)
{
    UINT n = txVisibleCount(c);
    return n ? txNthVisible(c, n - 1) : -1;
}

int txFindByParam(TXCONTROL *c, LPARAM v)
{
    if (!c->nColumns || !c->nRows) return -1;
    if (c->params) {
        TXPBUCKET *b = c->params[paramFind(c, v)];
        // While the map exists it is complete, so no bucket means no such row.
        if (!b) return -1;
        // Up to 64 rows it is cheap to compute each position and keep the smallest; a longer list
        // falls through to the scan, which stops at the first match.
        if (b->n <= 64) {
            int best = -1;
            for (UINT k = 0; k < b->n; k++) {
                int i = txIndexOf(b->rows[k]);
                if (best < 0 || i < best) best = i;
            }
            return best;
        }
    }
    // Many rows share the param (or the map is gone): the first match in display order.
    int i = 0;
    const TXNODE *t = c->root;
    while (t && t->left) t = t->left;
    while (t) {
        if (t->cells[0]->lParam == v) return i;
        i++;
        if (t->right) {
            t = t->right;
            while (t->left) t = t->left;
        } else {
            while (t->up && t->up->right == t) t = t->up;
            t = t->up;
        }
    }
    return -1;
}

// ---- structural edits -------------------------------------------------------------------

void txStoreInsert(TXCONTROL *c, UINT pos, TXNODE *n)
{
    // The caller keeps the handle set, the param map and the parent's child count in step; only
    // the tree and the row count change here.
    n->prio = nextRand(c);
    n->left = n->right = n->up = NULL;
    update(n);
    TXNODE *a, *b;
    split(c->root, pos, &a, &b);
    c->root = merge(merge(a, n), b);
    c->root->up = NULL;
    c->nRows++;
}

// Takes count rows out and returns them as a tree of their own. They stay allocated, and the
// handle set and param map keep them, so they can be pasted elsewhere.
TXNODE *txStoreCut(TXCONTROL *c, UINT pos, UINT count)
{
    TXNODE *a, *b, *m;
    split(c->root, pos, &a, &b);
    // The split can leave an old link to a former parent here.
    if (b) b->up = NULL;
    split(b, count, &m, &b);
    if (m) m->up = NULL;
    c->root = merge(a, b);
    if (c->root) c->root->up = NULL;
    c->nRows -= sz(m);
    return m;
}

// The run must not be part of the tree any more; an empty run changes nothing.
void txStorePaste(TXCONTROL *c, UINT pos, TXNODE *run)
{
    TXNODE *a, *b;
    c->nRows += sz(run);
    split(c->root, pos, &a, &b);
    c->root = merge(merge(a, run), b);
    if (c->root) c->root->up = NULL;
}

// Rows with a level above hideAbove are hidden; 0x7FFFFFFF hides none. The value travels through
// the rows in display order.
struct RelabelState { int hideAbove; };

static void relabel(TXNODE *t, RelabelState *s)
{
    if (!t) return;
    relabel(t->left, s);
    t->fHidden = (int)t->wLevel > s->hideAbove;
    // Only a visible row sets the limit. After a collapsed row at level 1 the rows at levels 2 and
    // 3 are hidden, and the next row at level 1 is visible and sets it anew.
    if (!t->fHidden) s->hideAbove = (t->wState & TXIS_EXPANDED) ? 0x7FFFFFFF : (int)t->wLevel;
    relabel(t->right, s);
    update(t);
}

// Cutting the run out limits the recomputation to its rows; pasting it back renews the counts
// above them.
void txRelabel(TXCONTROL *c, UINT from, UINT count, BOOL hiddenBase)
{
    if (!count) return;
    TXNODE *run = txStoreCut(c, from, count);
    // Levels start at 0, so -1 hides the whole run.
    RelabelState s = { hiddenBase ? -1 : 0x7FFFFFFF };
    relabel(run, &s);
    txStorePaste(c, from, run);
}

void txSetExpanded(TXCONTROL *c, int i, BOOL on)
{
    TXNODE *n = txRowAt(c, i);
    // The negations reduce both sides to 0 or 1; nothing happens if the state is already right.
    if (!n || !(n->wState & TXIS_EXPANDED) == !on) return;
    n->wState ^= TXIS_EXPANDED;
    c->dwFlags |= TXF_LAYOUTDIRTY;
    if (!n->nChildren) return;
    int e = txGetNextSibling(c, i, TRUE);
    // Covers the descendants only. Opening a row that is itself hidden keeps them hidden, and
    // opening a visible one respects branches collapsed further down.
    txRelabel(c, (UINT)i + 1, (UINT)(e - i - 1), n->fHidden || !on);
}

// Shifts the level ranges along with the levels, so the run needs no update. It must be applied to
// a cut run, as nodes above it would keep their old range.
static void shiftLevels(TXNODE *t, int delta)
{
    if (!t) return;
    shiftLevels(t->left, delta);
    shiftLevels(t->right, delta);
    t->wLevel = (WORD)(t->wLevel + delta);
    t->wMinLevel = (WORD)(t->wMinLevel + delta);
    t->wMaxLevel = (WORD)(t->wMaxLevel + delta);
}

void txShiftLevels(TXNODE *run, int delta) { if (delta) shiftLevels(run, delta); }

// A negative index means that the row is looked up by its handle; otherwise the index alone
// decides and the handle is not checked.
int txDeleteItem(TXCONTROL *c, HTXITEM h, int i)
{
    if (i < 0) i = txFindItem(c, h);
    TXNODE *n = txRowAt(c, i);
    if (!n) return ERROR_BAD_ARGUMENTS;
    int e = txGetNextSibling(c, i, TRUE);
    int p = txGetParent(c, i);
    if (p >= 0) {
        TXNODE *pn = txRowAt(c, p);
        pn->nChildren--;
    }
    // Takes the row with its descendants: for the levels 0 1 2 1 and i = 1, the end is 3 and two
    // rows go.
    TXNODE *run = txStoreCut(c, (UINT)i, (UINT)(e - i));
    freeRun(c, run);
    return 0;
}

// ---- invariant checker ------------------------------------------------------------------

static const char *checkTree(const TXNODE *t, const TXNODE *up)
{
    if (!t) return NULL;
    if (t->up != up) return "up link";
    // Equal priorities are allowed, since merge may put either one on top.
    if (up && t->prio > up->prio) return "heap order";
    const char *e = checkTree(t->left, t);
    if (!e) e = checkTree(t->right, t);
    if (e) return e;
    UINT lo = t->wLevel, hi = t->wLevel;
    if (t->left) { lo = lo < t->left->wMinLevel ? lo : t->left->wMinLevel; hi = hi > t->left->wMaxLevel ? hi : t->left->wMaxLevel; }
    if (t->right) { lo = lo < t->right->wMinLevel ? lo : t->right->wMinLevel; hi = hi > t->right->wMaxLevel ? hi : t->right->wMaxLevel; }
    if (t->nSub != 1 + sz(t->left) + sz(t->right)) return "subtree size";
    if (t->nSubVisible != (t->fHidden ? 0u : 1u) + vis(t->left) + vis(t->right)) return "visible count";
    if (t->wMinLevel != lo || t->wMaxLevel != hi) return "level range";
    return NULL;
}

// Returns NULL if the rules hold, otherwise a short name for the first one found broken. NULL also
// comes back when memory for the check is lacking.
const char *txCheckStore(TXCONTROL *c)
{
    if (c->root && c->root->up) return "root up link";
    const char *e = checkTree(c->root, NULL);
    if (e) return e;
    if (sz(c->root) != c->nRows) return "row count";
    if (c->nRows > c->nSlots) return "slots";
    UINT maxLevel = c->root ? c->root->wMaxLevel : 0;
    int *parentAt = (int *)malloc((maxLevel + 2) * sizeof(int));
    UINT *kids = (UINT *)calloc(c->nRows + 1, sizeof(UINT));
    TXNODE **rows = (TXNODE **)malloc((c->nRows + 1) * sizeof(TXNODE *));
    if (!parentAt || !kids || !rows) { free(parentAt); free(kids); free(rows); return NULL; }
    UINT i = 0;
    txForEach(c->root, [&](TXNODE *n) { rows[i++] = n; });
    int hideAbove = 0x7FFFFFFF;
    UINT handleCount = 0, paramCount = 0;
    for (i = 0; i < c->nRows && !e; i++) {
        TXNODE *n = rows[i];
        if (n->cbSize != sizeof(TXNODE)) e = "row size";
        else if (i == 0 ? n->wLevel != 0 : n->wLevel > rows[i - 1]->wLevel + 1u) e = "level step";
        else if (!handleHas(c, n)) e = "handle set";
        if (e) break;
        // parentAt holds the latest row of each level, so the entry one level up is the parent of
        // the current row.
        parentAt[n->wLevel] = (int)i;
        if (n->wLevel) kids[parentAt[n->wLevel - 1]]++;
        // Follows the same rule as relabel, but from the first row on, and so also finds runs that
        // were not relabelled.
        BOOL hidden = (int)n->wLevel > hideAbove;
        if (!hidden) hideAbove = (n->wState & TXIS_EXPANDED) ? 0x7FFFFFFF : (int)n->wLevel;
        if (!hidden != !n->fHidden) e = "hidden bit";
        BYTE any = 0;
        for (UINT k = 0; k < c->nColumns && !e; k++) {
            if (!n->cells[k] || n->cells[k]->cbSize == 0) e = "cell";
            else any |= n->cells[k]->bState & TXIS_SELECTED;
        }
        // The row's selected bit must be the union of its cells' bits.
        if (!e && (n->wState & TXIS_SELECTED) != any) e = "row selected bit";
        if (!e && c->params && c->nColumns) {
            TXPBUCKET *b = c->params[paramFind(c, n->cells[0]->lParam)];
            if (!b || n->iParamSlot >= b->n || b->rows[n->iParamSlot] != n) e = "param map";
        }
    }
    for (i = 0; i < c->nRows && !e; i++)
        if (rows[i]->nChildren != kids[i]) e = "child count";
    for (i = 0; i < c->handleCap; i++) handleCount += c->handles[i] != NULL;
    // Each row was found in the set above, so an equal count shows that no entry of a deleted row
    // is left.
    if (!e && handleCount != c->nRows) e = "handle set size";
    if (!e && c->params && c->nColumns) {
        for (i = 0; i < c->paramCap; i++) if (c->params[i]) paramCount += c->params[i]->n;
        if (paramCount != c->nRows) e = "param map size";
    }
    free(parentAt); free(kids); free(rows);
    return e;
}
