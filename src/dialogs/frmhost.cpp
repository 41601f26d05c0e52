#include "dialogs/frmhost.h"

#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/sequentialtextfile.h"
#include "ui/boxes.h"
#include "ui/textinput.h"
#include "ui/window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace hurlix::dialogs {

namespace {
const QString kCaption = QStringLiteral("Hurlix - Host Configuration");
} // namespace

frmHost::frmHost(QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(kCaption);
    // The dialogs' default font: small enough that every text fits the twips layout.
    setFont(QFont(QStringLiteral("Arial"), 8));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(ui::Twips(5676), ui::Twips(2748));

    Frame1 = new QGroupBox(this);
    Frame1->setGeometry(ui::TwipsRect(0, 0, 5652, 2652));
    Frame1->setAccessibleName(QStringLiteral("Host Configuration"));

    auto label = [this](const QString& text, int l, int t, int w, int h) {
        auto* lab = new QLabel(text, Frame1);
        lab->setGeometry(ui::TwipsRect(l, t, w, h));
        lab->setAccessibleName(text);
        ui::FitCaption(*lab);
        return lab;
    };
    // Each box is named after its label, so a screen reader says what it holds.
    auto field = [this](const QString& text, const QLabel* name, int l, int t, int w, int h) {
        auto* box = new QLineEdit(text, Frame1);
        ui::PrepareLineBox(*box);
        box->setGeometry(ui::TwipsRect(l, t, w, h));
        box->setAccessibleName(name->text());
        return box;
    };

    Label1 = label(QStringLiteral("Domain Name"), 120, 240, 1332, 252);
    Text1 = field(QStringLiteral("Text1"), Label1, 120, 480, 2532, 288);
    Label2 = label(QStringLiteral("SMTP Server Name"), 3000, 240, 1452, 252);
    Text2 = field(QStringLiteral("Text2"), Label2, 3000, 480, 2532, 288);
    Label3 = label(QStringLiteral("SMTP Server Address"), 120, 840, 1692, 252);
    Text3 = field(QStringLiteral("Text3"), Label3, 120, 1080, 2532, 288);
    Label4 = label(QStringLiteral("SMTP Server Port"), 3000, 840, 1932, 252);
    Text4 = field(QStringLiteral("Text4"), Label4, 3000, 1080, 2532, 288);
    Label6 = label(QStringLiteral("Your e-mail"), 120, 1560, 852, 252);
    Text5 = field(QStringLiteral("Text5"), Label6, 1080, 1560, 4452, 288);
    Label5 = label(QStringLiteral("If you do not know these settings, contact your Internet "
                                  "Service Provider."),
                   120, 1920, 5412, 252);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    // Hints for what the fields hold, on each field and its label.
    const struct {
        QLabel* label;
        QLineEdit* field;
        QString tip;
    } hints[] = {
        {Label1, Text1,
         QStringLiteral("The name this computer is sent as when it greets the server (EHLO), "
                        "e.g. example.com; it also ends each message's Message-ID.")},
        {Label2, Text2,
         QStringLiteral("The server's name, e.g. smtp.example.com; its certificate must carry "
                        "this name.")},
        {Label3, Text3,
         QStringLiteral("Where to connect: a name or an IP address. Empty: the server name.")},
        {Label4, Text4,
         QStringLiteral("587 for a provider's server with STARTTLS, 465 for one with TLS from "
                        "the start, 25 for a relay on your own network.")},
        {Label6, Text5,
         QStringLiteral("The sender of every message, and the name you log in with when the "
                        "server asks for a password.")},
    };
    for (const auto& hint : hints) {
        // As a paragraph, so the tip wraps instead of running across the screen.
        const QString tip = QStringLiteral("<p>%1</p>").arg(hint.tip);
        hint.label->setToolTip(tip);
        hint.field->setToolTip(tip);
        // A screen reader reads the description out as it stands: the hint without the markup.
        hint.label->setAccessibleDescription(hint.tip);
        hint.field->setAccessibleDescription(hint.tip);
    }

    Command1 = new QPushButton(QStringLiteral("&Done"), Frame1);
    Command1->setGeometry(ui::TwipsRect(4560, 2280, 972, 312));
    Command1->setAccessibleName(QStringLiteral("Done"));
    Command1->setEnabled(false);
    // No default button: Enter in a field presses nothing.
    Command1->setAutoDefault(false);
    Command1->setDefault(false);
    ui::FitCaption(*Command1);

    // Done sits between the two field rows in the focus order, before the e-mail field.
    setTabOrder(Text1, Text2);
    setTabOrder(Text2, Text3);
    setTabOrder(Text3, Text4);
    setTabOrder(Text4, Command1);
    setTabOrder(Command1, Text5);
    setTabOrder(Text5, Text1);

    connect(Text1, &QLineEdit::textChanged, this, &frmHost::Text1_Change);
    connect(Text2, &QLineEdit::textChanged, this, &frmHost::Text2_Change);
    connect(Text3, &QLineEdit::textChanged, this, &frmHost::Text3_Change);
    connect(Text4, &QLineEdit::textChanged, this, &frmHost::Text4_Change);
    connect(Command1, &QPushButton::clicked, this, &frmHost::Command1_Click);
}

void frmHost::Form_Load() {
    ui::CentreOnScreen(*this);

    std::array<QString, store::HostSettings::Count> texts;
    try {
        if (const auto settings = store::ReadHostSettings()) {
            // A file with fewer than five values leaves the missing fields empty.
            for (int i = 0; i < store::HostSettings::Count; ++i)
                texts[i] = (*settings)[i].toText();
        }
    } catch (const store::FileError& error) {
        // Settings that cannot be read must not be replaced by fields that only look empty: the
        // window does not open, and host.txt stays as it is.
        ui::MsgBox(error.message(), this);
        m_unreadable = true;
        deleteLater();
        return;
    }

    // Every setting of the first four fields counts as a change, even one that keeps the text,
    // so Done is always enabled once the window is loaded.
    const std::array<QLineEdit*, store::HostSettings::Count> fields{Text1, Text2, Text3, Text4,
                                                                    Text5};
    for (int i = 0; i < store::HostSettings::Count; ++i) {
        const bool same = fields[i]->text() == texts[i];
        fields[i]->setText(texts[i]);
        if (same && fields[i] != Text5)
            enableDone();
    }
    Text1->setFocus();
}

void frmHost::setVisible(bool visible) {
    if (visible && m_unreadable)
        return;
    QWidget::setVisible(visible);
}

void frmHost::Text1_Change() {
    enableDone();
}
void frmHost::Text2_Change() {
    enableDone();
}
void frmHost::Text3_Change() {
    enableDone();
}
void frmHost::Text4_Change() {
    enableDone();
}

void frmHost::enableDone() {
    Command1->setEnabled(true);
}

void frmHost::Command1_Click() {
    const std::array<QLineEdit*, store::HostSettings::Count> fields{Text1, Text2, Text3, Text4,
                                                                    Text5};
    const std::array<QLabel*, store::HostSettings::Count> names{Label1, Label2, Label3, Label4,
                                                                Label6};
    std::array<QString, store::HostSettings::Count> texts;
    for (int i = 0; i < store::HostSettings::Count; ++i) {
        texts[i] = fields[i]->text();
        if (const QString part = store::unstorablePart(texts[i]); !part.isEmpty()) {
            ui::MsgBox(QStringLiteral("The field \"%1\" holds %2, which host.txt cannot store. The "
                                      "settings were not saved.")
                           .arg(names[i]->text(), part),
                       this);
            fields[i]->setFocus();
            return;
        }
    }
    try {
        store::WriteHostSettings(texts);
    } catch (const store::FileError& error) {
        // The old host.txt is still whole and the typed texts stay, so the user can try again.
        ui::MsgBox(error.message(), this);
        return;
    }
    close();
}

} // namespace hurlix::dialogs
