#pragma once

#include <QString>
#include <QTemporaryDir>

namespace hurlix::testing {

// Certificates a test makes with openssl, as PEM files in a folder of their own: a test CA made
// first (self-signed), then server certificates it signs, or self-signed ones.
class TestCertificates {
public:
    bool isValid() const { return m_dir.isValid(); }
    // name.pem and name.key for dnsName (a subjectAltName unless the name holds a blank).
    bool make(const QString& name, const QString& dnsName, bool selfSigned);
    QString certificate(const QString& name) const { return m_dir.filePath(name + u".pem"); }
    QString key(const QString& name) const { return m_dir.filePath(name + u".key"); }

private:
    QTemporaryDir m_dir;
};

} // namespace hurlix::testing
