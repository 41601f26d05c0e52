#pragma once

#include <QSslCertificate>
#include <QtGlobal>

// Seams for tests only: certificates made by the test, and ports and addresses that stand in for
// a provider's. The user has no way to reach them.
namespace hurlix::mailcontrol::testing {

// Trusts ca as a root for every connection made from now on.
void trustCertificate(const QSslCertificate& ca);
// Dials port dialled whenever port configured is set, so a test server can stand in for 465 or 25.
void redirectPort(quint16 configured, quint16 dialled);
// Treats a loopback server as one elsewhere, so that the rules for remote servers can be tested.
void treatLoopbackAsRemote(bool remote);
// Back to no seam at all.
void reset();

} // namespace hurlix::mailcontrol::testing
