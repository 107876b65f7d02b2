// Runs the engine in-process for the integration tests: the engine thread, a message-only
// window that collects the engine's messages, fixture files on the server kit's document
// root and a fresh download folder (the file helpers are the shared ones of testfiles.h).
#ifndef QAVO_ENGINE_TEST_HARNESS_H
#define QAVO_ENGINE_TEST_HARNESS_H

#include "engine_internal.h"
#include "testfiles.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>

namespace harness {

using namespace qtest;

// A file at rel (slash-separated) under the document root; returns its URL path.
inline std::string fixtureAt(const std::string &rel, const std::string &data)
{
    EXPECT_TRUE(serve(rel, data)) << rel;
    return "/" + rel;
}

// A file of the engine's tests: its URL path is "/engine/" + name.
inline std::string fixture(const std::string &name, const std::string &data)
{
    return fixtureAt("engine/" + name, data);
}

// Lines of a server log (a Unix path).
inline std::vector<std::string> logLines(const char *var)
{
    std::string text;
    readFile(widen(winPath(env(var))), text);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        lines.push_back(text.substr(at, e - at));
        at = e + 1;
    }
    return lines;
}

// A message-only window of its own class with the given procedure.
inline HWND messageWindow(WNDPROC proc, const wchar_t *className)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
}

struct Msg {
    UINT msg;
    int wParam;
    LDB *task;
};

class Engine {
public:
    COMMTHRDSTRUCT com;
    HWND hwnd = NULL;
    std::vector<Msg> msgs;
    std::vector<LDB *> tasks;
    std::wstring folder;      // a fresh download folder, ending in a backslash

    Engine()
    {
        EXPECT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
        hwnd = messageWindow(proc, L"QavoEngineTestNotify");
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)this);
        com.hwndNotify = hwnd;
        EXPECT_EQ(0, cfStartCommThread(&com));
        folder = freshFolder(L"dl");
    }

    ~Engine()
    {
        cfStopCommThread(&com);
        for (size_t i = tasks.size(); i-- > 0;) {   // children before their master
            if (tasks[i]->pInCom) cfRemoveLDB(&com, tasks[i], 0);
            cfFreeLDB(tasks[i]);
        }
        cfUninitCOMMTHRDSTRUCT(&com);
        DestroyWindow(hwnd);
    }

    static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp)
    {
        Engine *e = (Engine *)GetWindowLongPtrW(h, GWLP_USERDATA);
        if (e && m >= UM_LOADSTATE && m <= UM_LOADPATH) {
            e->msgs.push_back(Msg{m, (int)(intptr_t)wp, (LDB *)lp});
            if (e->onMessage) e->onMessage(e->msgs.back());
            return 0;
        }
        return DefWindowProcW(h, m, wp, lp);
    }

    // A listed, idle task for url into target (the download folder when empty).
    LDB *task(const std::string &url, int peers = 1, uint16_t flags = 0, const std::wstring &target = L"")
    {
        LDB *p = cfNewLDB(0);
        p->url = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, url.size() + 2);
        memcpy(p->url, url.c_str(), url.size());
        std::wstring t = target.empty() ? folder : target;
        p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (t.size() + 1) * sizeof(wchar_t));
        memcpy(p->sPath, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
        p->nCWDs = (uint8_t)peers;
        p->flags = flags;
        EXPECT_EQ(0, cfAddLDB(&com, p));
        p->state = LDBS_IDLE;
        tasks.push_back(p);
        return p;
    }

    // Dispatches messages until pred holds or the time runs out.
    bool pumpUntil(const std::function<bool()> &pred, DWORD timeoutMs = 60000)
    {
        DWORD start = GetTickCount();
        while (!pred()) {
            DWORD spent = GetTickCount() - start;
            if (spent >= timeoutMs) return false;
            MsgWaitForMultipleObjects(0, NULL, FALSE, timeoutMs - spent < 50 ? timeoutMs - spent : 50, QS_ALLINPUT);
            MSG m;
            while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        }
        return true;
    }

    bool ended(LDB *p, size_t from = 0)
    {
        for (size_t i = from; i < msgs.size(); i++)
            if (msgs[i].msg == UM_LOADSTATE && msgs[i].task == p && msgs[i].wParam <= 0 && p->state <= 0) return true;
        return false;
    }

    // Starts the task and waits for its final state.
    bool run(LDB *p, uint8_t now = 0, DWORD timeoutMs = 60000)
    {
        size_t from = msgs.size();
        EXPECT_EQ(0, cfStartLDB(&com, p, now));
        return pumpUntil([&] { return ended(p, from); }, timeoutMs);
    }

    bool waitFor(UINT msg, LDB *p, int wParam, DWORD timeoutMs = 60000)
    {
        return pumpUntil([&] {
            for (const Msg &m : msgs)
                if (m.msg == msg && m.task == p && (msg != UM_LOADSTATE || m.wParam == wParam)) return true;
            return false;
        }, timeoutMs);
    }

    size_t count(UINT msg, LDB *p) const
    {
        size_t n = 0;
        for (const Msg &m : msgs) n += m.msg == msg && m.task == p;
        return n;
    }

    std::string log(LDB *p)
    {
        cfLockList(&com);
        while (cfDrainLogPipe(p)) {}
        cfUnlockList(&com);
        return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
    }

    std::wstring path(LDB *p) const { return p->sPath ? p->sPath : L""; }

    // Called for every engine message as it is dispatched (what the task shows at that time).
    std::function<void(const Msg &)> onMessage;
};

inline size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace harness

#endif
