#include "dialogs/frmimporttext.h"

namespace hurlix::dialogs {
frmImportText::frmImportText(QPlainTextEdit& message, QWidget* parent) : QWidget(parent), m_message(message) {}
void frmImportText::Form_Load() {}
} // namespace hurlix::dialogs
