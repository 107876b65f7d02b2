// The service's addresses and the about texts' hosts. The service is a placeholder host
// under ".example"; "localhost" stays in the host list for loopback tests.
#include "picvo.h"

const char PicvoHost[] = "picvo.example";
const char PicvoAlbumPrefix[] = "https://picvo.example/a/";
const char PicvoRoot[] = "https://picvo.example";
const char PicvoImagePrefix[] = "https://i.picvo.example/";
const char PicvoHostList[] = "picvo.example localhost";
const wchar_t PicvoCredits[] = L"Разработчики Qavo";
