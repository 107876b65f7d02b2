/* Adds a PEM certificate to the machine's trusted root store (test bed set-up). */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) { fprintf(stderr, "usage: trustca CERT.pem\n"); return 2; }
    FILE *f = fopen(argv[1], "rb");
    if (!f) { fprintf(stderr, "trustca: cannot open %s\n", argv[1]); return 1; }
    /* One byte is kept back for the terminator, because the decoder is told to find the end of the
       text itself (length 0). */
    static char pem[65536];
    size_t n = fread(pem, 1, sizeof pem - 1, f);
    fclose(f);
    pem[n] = 0;
    static BYTE der[65536];
    /* Holds the buffer size going in and the decoded length coming out. */
    DWORD cb = sizeof der;
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der, &cb, NULL, NULL)) {
        fprintf(stderr, "trustca: not a PEM certificate (%lu)\n", GetLastError());
        return 1;
    }
    /* Opening the machine-wide store for writing normally needs administrator rights. */
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) { fprintf(stderr, "trustca: no root store (%lu)\n", GetLastError()); return 1; }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, cb,
                                               CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    /* The error is read before closing the store, which could overwrite it. */
    if (!ok) fprintf(stderr, "trustca: add failed (%lu)\n", GetLastError());
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
}
