#pragma once

#include <QComboBox>
#include <QStringList>

namespace hurlix::testing {

// The entries of a combo box's list, in order (its edit text aside).
inline QStringList entries(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

} // namespace hurlix::testing
