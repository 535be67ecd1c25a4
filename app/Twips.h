#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

// Places and sizes of the windows are designed in twips, 15 to a pixel.
constexpr int TwipsPerPixel = 15;

constexpr int pixels(int twips)
{
    return twips / TwipsPerPixel;
}

// The font size the twip layouts were drawn for; wider text would not fit their controls.
constexpr qreal DesignFontPointSize = 8;
constexpr int DesignFontStretch = 87; // semi-condensed

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
}

// Gives a window the design font, which its children inherit; returns the font.
inline QFont useDesignFont(QWidget* window)
{
    QFont designFont = window->font();
    designFont.setPointSizeF(DesignFontPointSize);
    designFont.setStretch(DesignFontStretch);
    window->setFont(designFont);
    return designFont;
}
