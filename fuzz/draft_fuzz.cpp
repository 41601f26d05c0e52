// The draft file over arbitrary bytes and arbitrary texts.
//
// Input: byte 0 chooses: below 128 the rest is the draft file's bytes, "@@" standing for the
// working folder (as a draft names it, so that one can be taken); from 128 it is three texts
// in UTF-16 (little-endian), separated by U+FFFF, for the list, the subject and the message.
// Properties: a damaged file reads as no draft; a draft read back is written and read back the
// same; every text written reads back exactly, whatever characters it holds.

#include "fuzzcheck.h"
#include "store/draftfile.h"
#include "store/fileerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

using namespace hurlix::store;
using hurlix::fuzz::require;

namespace {

struct Place {
    QTemporaryDir root;
    QString drafts;
    std::unique_ptr<DraftFile> file;
};

// One place for the whole run, its draft's lock held throughout.
Place& place() {
    static Place* p = [] {
        static const QString memory = QStringLiteral("/dev/shm");
        auto* made =
            new Place{QTemporaryDir((QFileInfo(memory).isWritable() ? memory : QDir::tempPath()) +
                                    u"/hurlix-fuzz-XXXXXX"),
                      {},
                      {}};
        require(made->root.isValid(), "a folder for the draft");
        made->drafts = made->root.filePath(u"drafts"_qs);
        made->file = std::make_unique<DraftFile>(made->root.path(), made->drafts);
        require(made->file->held(), "the draft's lock");
        return made;
    }();
    return *p;
}

QString shown(const Draft& d) {
    return QStringList{d.list, d.subject, d.message}.join(u" | ");
}

void writeReadsBack(DraftFile& file, const Draft& draft) {
    try {
        file.write(draft);
    } catch (const FileError& error) {
        require(false, "a draft can be written", error.message());
    }
    const std::optional<Draft> back = file.read();
    if (draft.empty()) {
        require(!back, "an empty draft is no draft");
        return;
    }
    require(back && *back == draft, "a draft reads back as written",
            shown(draft) + u"\nread back as\n" + (back ? shown(*back) : u"nothing"_qs));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Place& p = place();
    if (size == 0)
        return 0;
    if (data[0] < 128) {
        {
            static const QByteArray folder = QDir(p.root.path()).canonicalPath().toUtf8();
            QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
            QFile file(p.file->fileName());
            require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the fuzzer can write");
            file.write(bytes.replace("@@", folder));
        }
        if (const std::optional<Draft> draft = p.file->read())
            writeReadsBack(*p.file, *draft);
        return 0;
    }
    QString text(qsizetype((size - 1) / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8));
    const QStringList fields = text.split(QChar(0xFFFF));
    writeReadsBack(*p.file, {fields.value(0), fields.value(1), fields.mid(2).join(QChar(0xFFFF))});
    return 0;
}
