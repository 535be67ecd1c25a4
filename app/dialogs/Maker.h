#pragma once

// Who makes the program and drew its icon: shown in the About box. Placeholders, kept in one place.

#include <QString>

namespace Maker {

inline constexpr QLatin1String CompanyName{"The Jacketeer developers"};
inline constexpr QLatin1String WebAddress{"https://jacketeer.example.org/"};
inline constexpr QLatin1String EMailAddress{"jacketeer@example.org"};
inline constexpr QLatin1String IconDesigner{"The Jacketeer artwork team"};
inline constexpr QLatin1String IconDesignerWebAddress{"https://jacketeer.example.org/artwork/"};

} // namespace Maker
