#pragma once
#include "monitor/frequency_stats.h"
#include "platform/widgets.h"

namespace orvanel {

class TForm_Terminal : public TForm {
    Q_OBJECT
public:
    explicit TForm_Terminal(QWidget* parent = nullptr);

    // The frequency statistics of the received status lines; the statistics window shows them.
    FrequencyStatistics Stats;
};

extern TForm_Terminal* Form_Terminal;

}  // namespace orvanel
