// Trusts a test CA in the prefix's machine ROOT store, or takes it out
// again, the way an administrator trusts an internal CA on Windows.
//
//   tls_trust add CA.der | tls_trust remove CA.der
//
// Removal goes through the registry store: Wine's ROOT system store
// reports a delete as done and keeps the certificate.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ReadAll(const char* path, std::string& bytes) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string der;
  if (argc != 3 || !ReadAll(argv[2], der)) {
    std::fprintf(stderr, "usage: tls_trust add|remove CA.der\n");
    return 2;
  }
  const BYTE* data = reinterpret_cast<const BYTE*>(der.data());
  DWORD size = static_cast<DWORD>(der.size());
  bool add = std::strcmp(argv[1], "add") == 0;
  HCERTSTORE store = CertOpenStore(add ? CERT_STORE_PROV_SYSTEM_A : CERT_STORE_PROV_SYSTEM_REGISTRY_A,
                                   0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "tls_trust: cannot open the machine ROOT store (%lu)\n", GetLastError());
    return 1;
  }
  bool ok = false;
  if (add) {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, data, size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, data, size);
    if (wanted != nullptr) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, wanted, nullptr);
      // A certificate that is not there is already removed.
      ok = found == nullptr || CertDeleteCertificateFromStore(found) != FALSE;
      CertFreeCertificateContext(wanted);
    }
  }
  if (!ok) std::fprintf(stderr, "tls_trust: %s failed (%lu)\n", argv[1], GetLastError());
  CertCloseStore(store, 0);
  std::printf("%s %s\n", argv[1], ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
