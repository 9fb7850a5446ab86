#pragma once

// One sample of a stage's linear state-space model, with any diode port currents held at 0:
// y from the states before the update, then the trapezoidal update formed in workVector.
// For a linear stage this is its whole per-sample step.
template <class Stage>
double stepWithPortsOpen (Stage& stage, double in)
{
    auto& r = stage.active;
    r.u[0] = in;
    r.y.noalias() = r.F * r.x + r.G * r.u;
    stage.workVector.noalias() = r.A * r.x;
    stage.workVector.noalias() += r.B * r.u;
    r.x = stage.workVector;
    return r.y[0];
}
