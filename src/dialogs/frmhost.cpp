#include "dialogs/frmhost.h"

namespace hurlix::dialogs {
frmHost::frmHost(QWidget* parent) : QWidget(parent) {}
void frmHost::Form_Load() {}
} // namespace hurlix::dialogs
