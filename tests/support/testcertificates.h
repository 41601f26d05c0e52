#pragma once

#include <QString>
#include <QTemporaryDir>

namespace hurlix::testing {

// Keys and certificates made with openssl for one test: a CA of its own ("ca"), and certificates
// for a DNS name, signed by that CA or by themselves. Each is NAME.pem and NAME.key in a folder
// that goes with the object.
class TestCertificates {
public:
    // Makes the CA; valid() says whether that worked.
    TestCertificates();
    bool valid() const { return m_valid; }

    // Makes name.pem and name.key for dnsName.
    bool make(const QString& name, const QString& dnsName, bool selfSigned);
    QString pem(const QString& name) const { return m_dir.filePath(name + u".pem"); }
    QString key(const QString& name) const { return m_dir.filePath(name + u".key"); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace hurlix::testing
