#pragma once

// The main window's side of the 868 MHz run: the ticked boxes, the counters,
// the result window and the run's own actions, for Run868.

#include "reader/run868/run868.h"

namespace reader {

class TFormMain;

class Run868Window : public Run868Host
{
public:
    explicit Run868Window(TFormMain &form) : m_form(form) {}

    QVector<int> TaskTags() const override;
    int SummerIndex() const override;
    int Utc() const override;
    bool Movement() const override;
    QPointF OperatorPosition() const override;
    bool Busy433() const override;
    void AddListRows(const QVector<TPointListEntry> &rows) override;
    void MoveToComplete(int account_id) override;
    QHash<int, Kept> KeptPoints(const std::vector<Point868> &points) const override;
    void SetCounters(const QString &count, const QString &index) override;
    void PointsChanged(const std::vector<Point868> &points) override;
    void ShowPoint(int account_id) override;
    void GlobalStop() override;
    void StopRun() override;
    ResultSink *Results() override;

private:
    TFormMain &m_form;
};

} // namespace reader
