#include "notify/service_mail.h"

namespace kestrelon {

// This build has no mail client yet, so no service mail goes out; the
// monitor goes on as it would with the mail switches off. The real sending
// comes with the mail client.
int SendServiceMail(ServiceMailKind) { return 1; }

}  // namespace kestrelon
