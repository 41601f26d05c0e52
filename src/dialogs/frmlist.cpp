#include "dialogs/frmlist.h"

namespace hurlix::dialogs {
frmList::frmList(QComboBox& mainMailList, QWidget* parent) : QWidget(parent), m_mainMailList(mainMailList) {}
void frmList::Form_Load() {}
} // namespace hurlix::dialogs
