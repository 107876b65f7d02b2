// Hexadecimal parsers and the percent and backslash decoders for text taken from web pages.
#include "share_internal.h"

unsigned int QSAPI atoH(const char *psz)
{
    return qs::ParseHex<unsigned int, 8>(psz);
}

unsigned long long QSAPI atoH64(const char *psz)
{
    return qs::ParseHex<unsigned long long, 16>(psz);
}

unsigned int QSAPI wtoH(const WCHAR *psz)
{
    return qs::ParseHex<unsigned int, 8>(psz);
}

unsigned long long QSAPI wtoH64(const WCHAR *psz)
{
    return qs::ParseHex<unsigned long long, 16>(psz);
}

int HexNibble(char c)
{
    unsigned char u = (unsigned char)c;
    if (u >= 0x30 && u <= 0x3F)
        return u & 0x0F;
    if ((u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f'))
        return (u & 0x07) + 9;
    return -1;
}

// One decoded byte from two digit characters. Invalid digits are not refused: -1 as the
// first digit sets the upper four bits, as the second one the whole byte.
static char HexPair(char hi, char lo)
{
    unsigned v = ((unsigned)HexNibble(hi) << 4) | (unsigned)HexNibble(lo);
    return (char)(v & 0xFF);
}

// Number of leading one bits of a byte; 0 counts as 1.
static int LeadingOnes(unsigned char b)
{
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)))
        n++;
    return n ? n : 1;
}

// Common start of both decoders: resolves the destination and its capacity.
static bool DecoderTarget(char *pSrc, int cbSrc, char *&pDest, int *pnLen, int &cap)
{
    if (!pSrc)
        return false;
    if (pDest) {
        if (!pnLen)
            return false;
        cap = *pnLen;
    } else {
        pDest = pSrc;
        cap = cbSrc;
    }
    return true;
}

// Terminates the output when there is room and reports its length.
static char *DecoderFinish(char *pDest, int o, int cap, int *pnLen)
{
    if (o < cap)
        pDest[o++] = 0;
    if (pnLen)
        *pnLen = o;
    return pDest;
}

char *QSAPI DecPercentXXXX(char *pSrc, int cbSrc, char *pDest, int *pnLen)
{
    int cap;
    if (!DecoderTarget(pSrc, cbSrc, pDest, pnLen, cap))
        return NULL;
    int i = 0, o = 0;
    while (i < cbSrc && o < cap) {
        char c = pSrc[i];
        if (c != '%') {
            pDest[o++] = c;
            i++;
            continue;
        }
        if (i + 1 >= cbSrc)
            break;  // a trailing '%' is dropped
        int pairs = LeadingOnes((unsigned char)pSrc[i + 1]);
        int j = i + 1;
        bool cut = false;
        for (int k = 0; k < pairs; k++) {
            if (o >= cap)
                break;
            if (j + 1 >= cbSrc) {
                cut = true;  // a pair cut by the end yields nothing and ends the text
                break;
            }
            pDest[o++] = HexPair(pSrc[j], pSrc[j + 1]);
            j += 2;
        }
        if (cut)
            break;
        i = j;
    }
    return DecoderFinish(pDest, o, cap, pnLen);
}

char *QSAPI DecBSxx(char *pSrc, int cbSrc, char *pDest, int *pnLen)
{
    int cap;
    if (!DecoderTarget(pSrc, cbSrc, pDest, pnLen, cap))
        return NULL;
    int i = 0, o = 0;
    while (i < cbSrc && o < cap) {
        char c = pSrc[i];
        if (c != '\\') {
            pDest[o++] = c;
            i++;
            continue;
        }
        if (i + 1 >= cbSrc)
            break;  // a trailing backslash is dropped
        char d = pSrc[i + 1];
        i += 2;
        switch (d) {
        case '/': pDest[o++] = '/'; break;
        case '\\': pDest[o++] = '\\'; break;
        case 'n': pDest[o++] = 0x0A; break;
        case 'r': pDest[o++] = 0x0D; break;
        case 't': pDest[o++] = 0x09; break;
        case 'v': pDest[o++] = 0x0B; break;
        case 'u':
            // Four hex characters, two bytes; a zero byte is skipped.
            for (int k = 0; k < 2; k++) {
                if (i + 1 >= cbSrc) {
                    i = cbSrc;
                    break;
                }
                char b = HexPair(pSrc[i], pSrc[i + 1]);
                i += 2;
                if (b) {
                    pDest[o++] = b;
                    if (o >= cap)
                        break;
                }
            }
            break;
        default:
            break;  // any other escape gives nothing
        }
    }
    return DecoderFinish(pDest, o, cap, pnLen);
}
