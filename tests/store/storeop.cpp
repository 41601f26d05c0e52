// Performs one store operation in the working directory, as the windows have it done, for the
// crash-point test to kill at each of its system calls. Exit status: 0 done, 2 bad arguments, 3
// refused, 4 a file error.
//   storeop done VALUE1 ... VALUE5    Done in the Host window
//   storeop add-list NAME             Add List
//   storeop add-recipient LIST ADDR   Add Recipient
//   storeop remove-recipient LIST ADDR
//   storeop remove-list NAME
//   storeop clean                     start-up's removal of stale temporary files

#include "store/atomicfile.h"
#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/mailinglists.h"

#include <QStringList>
#include <cstdio>
#include <unistd.h>

using namespace hurlix::store;

namespace {

int run(const QStringList& args) {
    const QString op = args.value(0);
    lists::Result result = lists::Result::Ok;
    if (op == u"done" && args.size() == 6) {
        WriteHostSettings({args[1], args[2], args[3], args[4], args[5]});
    } else if (op == u"add-list" && args.size() == 2) {
        result = lists::Add(args[1]);
    } else if (op == u"add-recipient" && args.size() == 3) {
        result = lists::AddRecipients(args[1], {args[2]});
    } else if (op == u"remove-recipient" && args.size() == 3) {
        result = lists::RemoveRecipients(args[1], [&](const QString& value) {
                     return value == args[2];
                 }).result;
    } else if (op == u"remove-list" && args.size() == 2) {
        result = lists::Remove(args[1]).result;
    } else if (op == u"clean" && args.size() == 1) {
        RemoveStaleTemporaries();
    } else {
        return 2;
    }
    return result == lists::Result::Ok ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Marks, for the trace, where the operation's own system calls begin.
    (void)::access(".hurlix-crash-points-begin", F_OK);
    try {
        return run(args);
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 4;
    }
}
