#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icon and logo, drawn at run time: a play triangle on a rounded tile.
QPixmap AppLogo(int size);
QIcon AppIcon();
