/*
 * Makes P-256 keys and certificates by running the openssl command. The constructor makes the CA
 * first, because make() signs with ca.pem and ca.key whenever selfSigned is false.
 */
#include "support/testcertificates.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

TestCertificates::TestCertificates() {
    m_valid = m_dir.isValid() && make(u"ca"_s, u"Hurlix Test CA"_s, true);
}

bool TestCertificates::make(const QString& name, const QString& dnsName, bool selfSigned) {
    QStringList args{u"req"_s,     u"-x509"_s,    u"-newkey"_s,
                     u"ec"_s,      u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s,
                     u"-nodes"_s,  u"-days"_s,    u"2"_s,
                     u"-keyout"_s, key(name),     u"-out"_s,
                     pem(name),    u"-subj"_s,    u"/CN="_s + dnsName};
    // A name with a blank, such as the CA's own, is no DNS name: it gets no subjectAltName, and no
    // CA:FALSE, which would bar it from signing the others.
    if (!dnsName.contains(u' '))
        args << u"-addext"_s << u"subjectAltName=DNS:"_s + dnsName << u"-addext"_s
             << u"basicConstraints=critical,CA:FALSE"_s;
    if (!selfSigned)
        args << u"-CA"_s << pem(u"ca"_s) << u"-CAkey"_s << key(u"ca"_s);
    QProcess openssl;
    // openssl reports errors on stderr; merging puts them into the warning below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, args);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAll().constData());
        return false;
    }
    return true;
}

} // namespace hurlix::testing
