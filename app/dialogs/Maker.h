#pragma once

// Who makes the program and drew its icon: shown in the About box. Set when building (CMake cache
// values JKT_MAKER_NAME, JKT_MAKER_WEB, JKT_MAKER_EMAIL, JKT_ICON_DESIGNER, JKT_ICON_DESIGNER_WEB);
// the defaults are placeholders.

#include <QString>

namespace Maker {

inline constexpr QLatin1String CompanyName{JKT_MAKER_NAME};
inline constexpr QLatin1String WebAddress{JKT_MAKER_WEB};
inline constexpr QLatin1String EMailAddress{JKT_MAKER_EMAIL};
inline constexpr QLatin1String IconDesigner{JKT_ICON_DESIGNER};
inline constexpr QLatin1String IconDesignerWebAddress{JKT_ICON_DESIGNER_WEB};

} // namespace Maker
