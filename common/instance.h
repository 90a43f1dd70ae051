// NAVO_INSTANCE: which of the copies the network driver may run at once this one is. The
// number goes into the names of the files a run makes, so two runs never share one.
#pragma once

// How the text of the variable is taken before the bounds are checked: news takes the number
// as it stands; gate keeps it in 16 bits as it always has, so 65537 is instance 1 there and
// 70000 is shown as 4464.
enum class InstanceWidth { kWhole, kSixteenBits };

// The instance of text (the variable's value; nullptr when it is unset): lowest when unset;
// a number outside lowest..highest is logged with " \xFE NAVO_INSTANCE set to N.  Can only be
// lowest..highest!" and gives lowest. Digits are read as parse_decimal reads them.
int instance_number(const char* text, int lowest, int highest, InstanceWidth width);
