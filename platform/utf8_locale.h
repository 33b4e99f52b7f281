#pragma once
// Qt needs a UTF-8 character set. Where the locale has another one ("C" or unset, as on a minimal
// system or in a service without LANG), Qt 6.8 switches to UTF-8 itself but says so in four lines
// on standard error at every start. Called first in main, before the Qt application object, this
// makes the switch quietly: the character type becomes UTF-8 (the locale's own UTF-8 form, else
// C.UTF-8), in the environment too so that Qt's own look finds it; the other categories stay.
namespace orvanel {

void useUtf8CharacterSet();

}  // namespace orvanel
