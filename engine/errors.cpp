// Result codes: their texts for the task logs, and the message boxes of the main program.
#include "engine_internal.h"
#include <curl/curl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {
struct CodeText {
    int32_t code;
    const char *text;
};
// Own codes and HTTP statuses (Windows-1251 texts).
const CodeText TEXTS[] = {
    {0, "Успешно"},
    {1, "Загрузка блока завершена"},
    {2, "Принудительный останов запрошен"},
    {3, "Снят т.к. сервер отверг команду"},
    {300, "Multiple Choices (множество выборов)"},
    {301, "Moved Permanently(перемещено навсегда)"},
    {302, "Moved Temporarily or Found (перемещено временно или найдено)"},
    {303, "See Other (смотреть другое)"},
    {304, "Not Modified (не изменялось)"},
    {305, "Use Proxy (использовать прокси)"},
    {306, "HTTP Redirection, резервный (код использовался только в ранних спецификациях)"},
    {307, "Temporary Redirect (временное перенаправление)"},
    {400, "Bad Request (плохой, неверный запрос)"},
    {401, "Unauthorized (не авторизован)"},
    {402, "Payment Required (необходима оплата)"},
    {403, "Forbidden (запрещено)"},
    {404, "Not Found (не найдено)"},
    {405, "Method Not Allowed (метод не поддерживается)"},
    {406, "Not Acceptable (неприемлемо)"},
    {407, "Proxy Authentication Required (необходима аутентификация прокси)"},
    {408, "Request Timeout (истекло время ожидания)"},
    {409, "Conflict (конфликт)"},
    {410, "Gone (удалён)"},
    {411, "Length Required (необходима длина)"},
    {412, "Precondition Failed (условие ложно)"},
    {413, "Request Entity Too Large (размер запроса слишком велик)"},
    {414, "Request-URI Too Large (запрашиваемый URI слишком длинный)"},
    {415, "Unsupported Media Type (неподдерживаемый тип данных)"},
    {416, "Requested Range Not Satisfiable (запрашиваемый диапазон не достижим)"},
    {417, "Expectation Failed (ожидаемое неприемлемо)"},
    {422, "Unprocessable Entity (необрабатываемый экземпляр)"},
    {423, "Locked (заблокировано)"},
    {424, "Failed Dependency (невыполненная зависимость)"},
    {425, "Unordered Collection (неупорядоченный набор)"},
    {426, "Upgrade Required (необходимо обновление)"},
    {428, "Precondition Required (необходимо предусловие)"},
    {429, "Too Many Requests (слишком много запросов)"},
    {431, "Request Header Fields Too Large (поля заголовка запроса слишком большие)"},
    {434, "Requested host unavailable. (Запрашиваемый адрес недоступен)"},
    {444, "Закрывает соединение без передачи заголовка ответа. Нестандартный код."},
    {449, "Retry With (повторить с)"},
    {451, "Unavailable For Legal Reasons (недоступно по юридическим причинам)"},
    {500, "Internal Server Error (внутренняя ошибка сервера)"},
    {501, "Not Implemented (не реализовано)"},
    {502, "Bad Gateway (плохой, ошибочный шлюз)"},
    {503, "Service Unavailable (сервис недоступен)"},
    {504, "Gateway Timeout (шлюз не отвечает)"},
    {505, "HTTP Version Not Supported (версия HTTP не поддерживается)"},
    {506, "Variant Also Negotiates (вариант тоже проводит согласование)"},
    {507, "Insufficient Storage (переполнение хранилища)"},
    {508, "Loop Detected (обнаружено бесконечное перенаправление)"},
    {509, "Bandwidth Limit Exceeded (исчерпана пропускная ширина канала)"},
    {510, "Not Extended (не расширено)"},
    {511, "Network Authentication Required (требуется сетевая аутентификация)"},
};
}  // namespace

// cfGetErrorText: the text of a result code, or NULL. A system-error text is allocated by
// the system; the caller frees it with LocalFree.
const char *cfGetErrorText(int32_t code)
{
    const uint32_t low = (uint32_t)code & 0xFFFF;
    switch (HR_FACILITY(code)) {
    case FACILITY_CURL:
        return curl_easy_strerror((CURLcode)low);
    case FACILITY_CURLM:
        return curl_multi_strerror((CURLMcode)low);
    case FACILITY_WIN32: {
        char *text = NULL;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 NULL, low, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (char *)&text, 0, NULL);
        return n ? text : NULL;
    }
    case 0:
        for (const CodeText &t : TEXTS)
            if (t.code == code) return t.text;
        return NULL;
    default:
        return NULL;
    }
}

// The text of a code for a log line: a copy without the trailing line end and full stop
// that system texts carry, empty when the code has none.
const char *cfErrText(int32_t hr, ErrText &t)
{
    const char *text = cfGetErrorText(hr);
    t.buf[0] = 0;
    if (text) {
        strncpy(t.buf, text, sizeof t.buf - 1);
        t.buf[sizeof t.buf - 1] = 0;
        if (HR_FACILITY(hr) == FACILITY_WIN32) LocalFree((HLOCAL)text);
        size_t n = strlen(t.buf);
        while (n && (t.buf[n - 1] == '\n' || t.buf[n - 1] == '\r' || t.buf[n - 1] == ' ')) t.buf[--n] = 0;
    }
    return t.buf;
}

// ErrorMessageBox: a message box with OK only, its text followed by the code line
// "\nКод ошибки: 0х<code>"; a long text is cut so that the code line always fits.
int ErrorMessageBox(HWND owner, int32_t code, const char *caption, const char *format, ...)
{
    char line[48];
    int lineLen = snprintf(line, sizeof line, "\nКод ошибки: 0х%x", (unsigned)code);
    char text[1024];
    size_t room = sizeof text - (size_t)lineLen;   // the text, then the code line and the NUL
    text[0] = 0;
    if (format) {
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(text, room, format, ap);
        va_end(ap);
        if (n < 0 || (size_t)n >= room) text[room - 1] = 0;
    }
    strcat(text, line);
    return MessageBoxA(owner, text, caption, MB_OK);
}

int ReportAllocFailure(HWND window, const char *what, int32_t code, int8_t close, int result)
{
    if (code == 0) code = 8;
    ErrorMessageBox(window, code, "Qavo", "%s: ошибка выделения памяти!", what);
    if (close == 1) SendMessageW(window, WM_CLOSE, 0, 0);
    return result;
}
