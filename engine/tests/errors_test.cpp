// Result-code texts, the error message boxes, and the masking of secrets in log text.
#include "engine_internal.h"
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <string.h>
#include <string>

namespace {

TEST(ErrorText, ByFamily)
{
    EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), cfGetErrorText((int32_t)0x81000007));
    EXPECT_STREQ(curl_multi_strerror((CURLMcode)5), cfGetErrorText(HR_CURLM_NOMULTI));
    EXPECT_STREQ("Not Found (не найдено)", cfGetErrorText(404));
    EXPECT_STREQ("Успешно", cfGetErrorText(0));
    EXPECT_STREQ("Снят т.к. сервер отверг команду", cfGetErrorText(HR_REJECTED));
    EXPECT_STREQ("Network Authentication Required (требуется сетевая аутентификация)", cfGetErrorText(511));
    for (int32_t none : {418, 520, (int32_t)HR_BADRESUME, (int32_t)HR_NORESUME, 0x12340000})
        EXPECT_EQ(NULL, cfGetErrorText(none)) << none;

    const char *sys = cfGetErrorText(HR_FILEEXISTS);
    ASSERT_TRUE(sys);
    char expected[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, ERROR_FILE_EXISTS,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), expected, sizeof expected, NULL);
    EXPECT_STREQ(expected, sys);
    EXPECT_EQ(NULL, LocalFree((HLOCAL)sys)) << "the caller frees a system text with LocalFree";
}

// Reads the text of the message box the test thread shows, once its dialog is set up,
// and closes it.
std::string boxText, boxCaption;
HHOOK hook;

LRESULT CALLBACK afterInit(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT *m = (const CWPRETSTRUCT *)lParam;
    if (code == HC_ACTION && m->message == WM_INITDIALOG) {
        char buf[2048] = "";
        GetDlgItemTextA(m->hwnd, 0xFFFF, buf, sizeof buf);
        boxText = buf;
        GetWindowTextA(m->hwnd, buf, sizeof buf);
        boxCaption = buf;
        PostMessageA(m->hwnd, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

struct BoxWatch {
    BoxWatch()
    {
        boxText.clear();
        boxCaption.clear();
        hook = SetWindowsHookExA(WH_CALLWNDPROCRET, afterInit, NULL, GetCurrentThreadId());
    }
    ~BoxWatch() { UnhookWindowsHookEx(hook); }
};

TEST(MessageBoxes, CodeLineFollowsTheText)
{
    {
        BoxWatch w;
        EXPECT_EQ(IDOK, ErrorMessageBox(NULL, HR_NOMEMORY, "Cap", "%s %d", "text", 5));
    }
    EXPECT_EQ("text 5\nКод ошибки: 0х80070008", boxText);
    EXPECT_EQ("Cap", boxCaption);

    std::string longText(1500, 'x');
    {
        BoxWatch w;
        ErrorMessageBox(NULL, 0x1234, "Cap", "%s", longText.c_str());
    }
    const std::string line = "\nКод ошибки: 0х1234";
    ASSERT_GT(boxText.size(), line.size());
    EXPECT_EQ(line, boxText.substr(boxText.size() - line.size())) << "a long text keeps room for the code line";
    EXPECT_EQ(1023u, boxText.size()) << "the text is cut to fit 1024 bytes with its code line";
    EXPECT_EQ(std::string(boxText.size() - line.size(), 'x'), boxText.substr(0, boxText.size() - line.size()));
}

LRESULT CALLBACK closeRecorder(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_CLOSE) {
        SetWindowLongPtrA(h, GWLP_USERDATA, 1);
        return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
}

TEST(MessageBoxes, AllocFailureBox)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = closeRecorder;
    wc.lpszClassName = "QavoCloseRecorder";
    RegisterClassA(&wc);
    HWND win = CreateWindowA(wc.lpszClassName, "", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(win);
    {
        BoxWatch w;
        EXPECT_EQ(77, ReportAllocFailure(win, "UM_ADD", 0, 0, 77));
    }
    EXPECT_EQ("UM_ADD: ошибка выделения памяти!\nКод ошибки: 0х8", boxText);
    EXPECT_EQ("Qavo", boxCaption);
    EXPECT_EQ(0, GetWindowLongPtrA(win, GWLP_USERDATA));
    {
        BoxWatch w;
        EXPECT_EQ(5, ReportAllocFailure(win, "x", 0x80070008, 1, 5));
    }
    EXPECT_EQ(1, GetWindowLongPtrA(win, GWLP_USERDATA)) << "close 1 sends WM_CLOSE after the box";
    DestroyWindow(win);
}

TEST(LogMask, SecretsNeverReachTheLog)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"Authorization: Basic cWF2bzpzZWNyZXQ=\r\n", "Authorization: ***\r\n"},
        {"GET / HTTP/1.1\r\nHost: h\r\nproxy-authorization: Basic eHl6\r\nCookie: sid=42; a=b\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nproxy-authorization: ***\r\nCookie: ***\r\n\r\n"},
        {"Set-Cookie: qsession=c00k1e; Path=/\r\n", "Set-Cookie: ***\r\n"},
        {"PASS secret\r\n", "PASS ***\r\n"},
        {"USER qavo\r\n", "USER qavo\r\n"},
        {"Uses proxy env variable http_proxy == 'http://u:pw@127.0.0.1:3128'\n",
         "Uses proxy env variable http_proxy == 'http://u:***@127.0.0.1:3128'\n"},
        {"socks5://user:pass@10.0.0.1:1080", "socks5://user:***@10.0.0.1:1080"},
        {"user:pass@10.0.0.1:1080", "user:***@10.0.0.1:1080"},
        {"Uses proxy env variable http_proxy == 'u:pw@127.0.0.1:3128'\n",
         "Uses proxy env variable http_proxy == 'u:***@127.0.0.1:3128'\n"},
        {"proxy u:pw@10.0.0.1:1080 and \"v:pw2@10.0.0.2\"", "proxy u:***@10.0.0.1:1080 and \"v:***@10.0.0.2\""},
        {"Added cookie qsession=\"c00k1e\" for domain 127.0.0.1, path /, expire 0\n",
         "Added cookie qsession=\"***\" for domain 127.0.0.1, path /, expire 0\n"},
        {"Connected to 127.0.0.1 (127.0.0.1) port 80 (#0)\n", "Connected to 127.0.0.1 (127.0.0.1) port 80 (#0)\n"},
        {"http://127.0.0.1:80/a@b", "http://127.0.0.1:80/a@b"},
        {"10.0.0.1:1080", "10.0.0.1:1080"},
    };
    for (auto &c : cases) {
        char out[512];
        size_t n = cfMaskSecrets(c.in, strlen(c.in), out, sizeof out);
        EXPECT_EQ(std::string(c.out), std::string(out, n)) << c.in;
    }
}

}  // namespace
