// A secretary's paste into Add Recipient: the time from the press of the button to the list file
// written and the recipients box refilled, for an answer of the given number of addresses (every
// other one named, as an address book copies them) onto a list that already holds as many.
// Prints one line per round.
#include "benchsupport.h"
#include "dialogs/frmlist.h"
#include "store/datafiles.h"
#include "ui/boxes.h"
#include "ui/textbox.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

using namespace hurlix;

namespace {

QString pasted(int count, int round) {
    QStringList addresses;
    for (int i = 0; i < count; ++i) {
        const QString address = QStringLiteral("m%1.r%2@club.example").arg(i).arg(round);
        addresses.append(i % 2 ? address
                               : QStringLiteral("Smith, Member %1 <%2>").arg(i).arg(address));
    }
    // As the one-line box keeps the lines of a pasted column.
    return addresses.join(QStringLiteral("; "));
}

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir folder;
        if (!folder.isValid() || !QDir::setCurrent(folder.path()))
            qFatal("cannot make a working folder");
        store::CreateListIndexIfMissing();
        store::AppendToListIndex(QStringLiteral("Club"));
        store::CreateListFile(QStringLiteral("Club"));
        QStringList held;
        for (int i = 0; i < count; ++i)
            held.append(QStringLiteral("held%1@club.example").arg(i));
        store::AppendRecipients(QStringLiteral("Club"), held);

        QComboBox mainList;
        auto* window = new dialogs::frmList(mainList);
        window->Form_Load();
        window->Combo1->setEditText(QStringLiteral("Club"));
        ui::ScriptedBoxes boxes;
        boxes.answer(pasted(count, round));
        QElapsedTimer timer;
        timer.start();
        window->Command1->click();
        window->txtRecipients->finishInserting();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const qsizetype lines = store::ReadListFile(QStringLiteral("Club")).size();
        std::printf("round=%d addresses=%d ms=%.1f stored=%d boxes=%d\n", round, count, ms,
                    int(lines - 1 - count), int(boxes.messages.size()));
        std::fflush(stdout);
        delete window;
    }
    return 0;
}
