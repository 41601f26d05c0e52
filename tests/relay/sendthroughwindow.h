#pragma once

#include "app/frmnewmain.h"
#include "app/lazymailcontrol.h"
#include "mailcontrol/mervox.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/textbox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace hurlix::testing {

// What a broadcast showed the user: the control's notifications, and any message box.
struct Shown {
    QStringList notifications;
    QStringList boxes;
    QString status; // the status box at the end, whose last line sums the run up

    int count(const QString& text) const {
        return static_cast<int>(std::count_if(notifications.cbegin(), notifications.cend(),
                                              [&](const QString& n) { return n.contains(text); }));
    }
};

// A working folder whose host.txt names a server on 127.0.0.1 at port, and whose list "Readers"
// holds the recipients.
inline void setUpFolder(const TempFolder& folder, quint16 port, const QStringList& recipients,
                        const QString& sender,
                        const QString& domain = QStringLiteral("hurlix-client.example")) {
    folder.write(QStringLiteral("host.txt"),
                 quoted({domain, QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                         QString::number(port), sender}));
    folder.write(QStringLiteral("lists.txt"),
                 quoted({QStringLiteral("None"), QStringLiteral("Readers")}));
    folder.write(QStringLiteral("Readers"), quoted(QStringList{QString()} + recipients));
}

// One broadcast as a user makes it in the current working folder: the main window starts, the
// list "Readers" is chosen, subject and message are typed in, and Send Now is clicked; the boxes
// it shows are answered with answers, in order. Returns once the run has ended.
inline Shown sendNow(const QString& subject, const QString& message,
                     const QStringList& answers = {}) {
    ui::ScriptedBoxes boxes;
    for (const QString& answer : answers)
        boxes.answer(answer);
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    w.comboMailList->setCurrentIndex(w.comboMailList->findText(QStringLiteral("Readers")));
    w.txtSubject->setText(subject);
    w.txtMessage->SetText(message);
    // The status box keeps only the latest lines of a long run; every notification is kept here.
    QSignalSpy spy(w.Mervox1, &app::LazyMailControl::Progress);
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    const QString status = w.txtOutput->Text();
    w.close();

    Shown shown;
    for (const QList<QVariant>& args : spy)
        shown.notifications.append(args.at(0).toString());
    shown.boxes = boxes.messages + boxes.prompts;
    shown.status = status;
    return shown;
}

// The same in a fresh working folder.
inline Shown sendThroughWindow(quint16 port, const QStringList& recipients, const QString& subject,
                               const QString& message, const QString& sender,
                               const QString& domain = QStringLiteral("hurlix-client.example")) {
    TempFolder folder;
    setUpFolder(folder, port, recipients, sender, domain);
    return sendNow(subject, message);
}

} // namespace hurlix::testing
