// URL normalisation, host matching and the task list operations of the new-download
// dialog, without windows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "../QavoHost.h"

struct NormCase {
    const char *in;
    const char *out;
};

TEST(NormaliseUrl, SchemeIsAddedWhereMissing)
{
    static const NormCase cases[] = {
        {"example.com/file.zip", "http://example.com/file.zip"},
        {"//example.com/f", "http://example.com/f"},     // two slashes: only "http:"
        {"/example.com/f", "http://example.com/f"},      // one slash: "http:/"
        {"a/b", "http://a/b"},                           // a slash second, not first
        {"///x", "http:///x"},                           // at most two slashes count
        {"", "http://"},
        {"http://host/f", "http://host/f"},
        {"ftp://host/f", "ftp://host/f"},
        {"HTTPS://host/f", "HTTPS://host/f"},
        {"abcdefgh://x", "abcdefgh://x"},                // "://" 8 characters in: a scheme
        {"abcdefghi://x", "http://abcdefghi://x"},       // 9 in: no scheme
        {"host/p?u=http://x", "http://host/p?u=http://x"},
    };
    for (const NormCase &c : cases) {
        char buf[128];
        strcpy(buf, c.in);
        int changed = iddNormaliseUrl(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
        EXPECT_EQ(strcmp(c.in, c.out) != 0, changed != 0) << c.in;
    }
}

// A registry in block form, built by hand: libraries a (0) and b (1); hosts alpha -> a,
// ~beta -> b, a, and gamma.org -> b.
struct Registry {
    PLUGINLIB libs[2];
    PLUGINLIB *runs[4];
    PLUGINDOMAIN domains[3];
    PLUGINTABLE table;
    Registry()
    {
        memset(this, 0, sizeof(*this));
        libs[0].szFile = (char *)"a.dll";
        libs[0].szName = (char *)"One";
        libs[1].szFile = (char *)"b.dll";
        libs[1].szName = (char *)"Two";
        runs[0] = &libs[0];
        runs[1] = &libs[1];
        runs[2] = &libs[0];
        runs[3] = &libs[1];
        domains[0] = {(char *)"alpha", 1, &runs[0]};
        domains[1] = {(char *)"~beta", 2, &runs[1]};
        domains[2] = {(char *)"gamma.org", 1, &runs[3]};
        table.cbSize = sizeof(*this);   // nonzero: the block form
        table.nLibs = 2;
        table.nDomains = 3;
        table.pLibs = libs;
        table.pDomains = domains;
    }
};

struct MatchCase {
    const char *url;
    int domain;     // index of the entry that wins, -1 none
};

TEST(FindUrlDomain, ExactHostOrTildeAnywhere)
{
    static const MatchCase cases[] = {
        {"http://alpha/x", 0},
        {"http://alpha", 0},
        {"http://alpha:8080/x", -1},      // a port makes the host differ
        {"http://alpha?x=1", -1},
        {"http://Alpha/x", -1},           // case-sensitive
        {"http://www.alpha/x", -1},
        {"http://host/beta/x", 1},        // "~": in the path as well
        {"http://x/?q=beta", 1},
        {"http://beta:81/", 1},           // "~" matches a host written with a port
        {"http://alphabeta/", 1},
        {"https://gamma.org/page", 2},
        {"ftp://gamma.org", 2},
        {"http://gamma.org.evil/", -1},
        {"http://nothing/", -1},
    };
    Registry r;
    for (const MatchCase &c : cases) {
        const PLUGINDOMAIN *d = iddFindUrlDomain(&r.table, c.url);
        EXPECT_EQ(c.domain < 0 ? nullptr : &r.domains[c.domain], d) << c.url;
    }
    EXPECT_EQ(nullptr, iddFindUrlDomain(nullptr, "http://alpha/"));
    // A rescan's table holds indexes where the registry holds entries: never matched.
    r.table.cbSize = 0;
    EXPECT_EQ(nullptr, iddFindUrlDomain(&r.table, "http://alpha/x"));
}

TEST(FindUrlDomain, LibraryIndexIsBounded)
{
    Registry r;
    EXPECT_EQ(1, iddLibIndex(&r.table, &r.libs[0]));
    EXPECT_EQ(2, iddLibIndex(&r.table, &r.libs[1]));
    PLUGINLIB foreign = {};
    EXPECT_EQ(0, iddLibIndex(&r.table, &foreign));
    EXPECT_EQ(0, iddLibIndex(&r.table, nullptr));
}

// ---- the task list ----

static LDB tasks[128];

static std::vector<int> Entries(const LDBLIST *l)
{
    std::vector<int> v;
    for (uint32_t i = 0; l && i < l->nCount; i++) v.push_back((int)(l->pItems[i] - tasks));
    return v;
}

// The block grows as soon as the next entry would reach the capacity, by its own size, so
// a long list costs a few copies, not one per 16 entries; the entries keep their order.
TEST(TaskList, DoublesWhenTheNextEntryReachesTheCapacity)
{
    struct Step {
        int count;          // entries added so far
        uint32_t capacity;
    } steps[] = {{1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 64}, {40, 64}, {63, 64}, {64, 128}, {127, 128},
                 {128, 256}};
    LDBLIST *l = nullptr;
    int added = 0;
    for (const Step &s : steps) {
        for (; added < s.count; added++) ASSERT_EQ(0, iddListAdd(&l, &tasks[added]));
        EXPECT_EQ(s.capacity, l->nCapacity) << s.count;
        EXPECT_EQ((uint32_t)s.count, l->nCount);
    }
    for (int i = 0; i < added; i++) EXPECT_EQ(&tasks[i], l->pItems[i]);
    free(l);
}

TEST(TaskList, AddRemoveFind)
{
    struct Step {
        char op;        // '+' add, '-' remove
        int task;
        int result;
        std::vector<int> after;
    };
    const Step steps[] = {
        {'+', 0, 0, {0}},
        {'+', 1, 0, {0, 1}},
        {'+', 0, 0, {0, 1}},          // never twice
        {'+', 2, 0, {0, 1, 2}},
        {'-', 1, 0, {0, 2}},          // later entries move down
        {'-', 2, 0, {0}},             // the last: nothing moves
        {'-', 5, 9, {0}},             // not in the list
        {'-', 0, 0, {}},
        {'-', 0, 9, {}},
    };
    LDBLIST *l = nullptr;
    for (const Step &s : steps) {
        int r = s.op == '+' ? iddListAdd(&l, &tasks[s.task]) : iddListRemove(l, &tasks[s.task]);
        EXPECT_EQ(s.result, r) << s.op << s.task;
        EXPECT_EQ(s.after, Entries(l)) << s.op << s.task;
    }
    EXPECT_EQ(-1, iddListFind(l, &tasks[0]));
    EXPECT_EQ(9, iddListRemove(nullptr, &tasks[0]));
    EXPECT_EQ(-1, iddListFind(nullptr, &tasks[0]));
    free(l);
}

TEST(TaskList, GlobalListStartsEmpty)
{
    EXPECT_EQ(nullptr, pLDBList);
    EXPECT_EQ(0, iddListAddLDB(&tasks[3]));
    ASSERT_NE(nullptr, pLDBList);
    EXPECT_EQ(16u, pLDBList->nCapacity);
    EXPECT_EQ(0, iddListRemoveLDB(&tasks[3]));
    EXPECT_EQ(9, iddListRemoveLDB(&tasks[3]));
    free(pLDBList);
    pLDBList = nullptr;
}

// ---- the plug-in contract as a C plug-in reads it ----

extern "C" const uint8_t *ContractIdFromC(int which);
extern "C" void ContractValuesFromC(int out[8]);

TEST(Contract, IdsAreTheSixteenBytesOfEachName)
{
    static const struct {
        const char *name;
        size_t len;
    } names[] = {{"Uinknown", 8}, {"DLcontrol", 9}, {"RGoupMaker", 10}};
    for (int i = 0; i < 3; i++) {
        uint8_t want[16] = {'v', 'a', 'r', 'D', 0, 0};
        memcpy(want + 6, names[i].name, names[i].len);
        EXPECT_EQ(0, memcmp(want, ContractIdFromC(i), 16)) << names[i].name;
    }
    EXPECT_EQ(0, memcmp(IID_RGoupMaker, ContractIdFromC(2), 16));   // the C++ copy agrees
    int v[8];
    ContractValuesFromC(v);
    const int expected[8] = {1, 6, 9, 3, 7, -1, 2, 16};
    for (int i = 0; i < 8; i++) EXPECT_EQ(expected[i], v[i]) << i;
}
