#pragma once

#include <array>
#include <span>
#include <stdexcept>

// The resistance law of a potentiometer's track: normalised travel s in [0, 1] to normalised
// resistance t in [0, 1]. Real carbon tracks follow no formula, so each taper is the polyline
// through a handful of measured points, held as a degree-1 spline (knots 0, 0, x_1 .. x_(n-2),
// 1, 1; one control value per point). For degree 1 the interpolation system of the fit is the
// identity, so the control values are the measured y values themselves and the curve passes
// through every point exactly.
class PotTaper
{
public:
    static constexpr int maxPoints = 11;

    // x ascending from 0 to 1, one y per x.
    constexpr PotTaper (std::span<const double> x, std::span<const double> y)
        : numPoints ((int) x.size())
    {
        if (x.size() != y.size() || x.size() < 2 || x.size() > (std::size_t) maxPoints)
            throw std::invalid_argument ("PotTaper: needs 2 to 11 points with one value each");
        for (int k = 1; k < numPoints; ++k)
            if (! (x[(std::size_t) k - 1] < x[(std::size_t) k]))
                throw std::invalid_argument ("PotTaper: points must ascend");

        knots[0] = x[0];
        for (int k = 0; k < numPoints; ++k)
        {
            knots[(std::size_t) k + 1] = x[(std::size_t) k];
            controlValues[(std::size_t) k] = y[(std::size_t) k];
        }
        knots[(std::size_t) numPoints + 1] = x[(std::size_t) numPoints - 1];
    }

    // The polyline at s. A point exactly on an interior knot belongs to the segment on its
    // right; outside [0, 1] the end segments continue as straight lines.
    constexpr double operator() (double s) const noexcept
    {
        // Bisection for the largest segment k in 0..n-2 whose left point is <= s.
        int low = 0;
        int high = numPoints - 2;
        while (low < high)
        {
            const int middle = (low + high + 1) / 2;
            if (point (middle) <= s)
                low = middle;
            else
                high = middle - 1;
        }

        const double left = point (low);
        const double right = point (low + 1);
        const double reciprocalWidth = 1.0 / (right - left);
        return controlValues[(std::size_t) low + 1] * ((s - left) * reciprocalWidth)
               + controlValues[(std::size_t) low] * ((right - s) * reciprocalWidth);
    }

    constexpr int size() const noexcept { return numPoints; }
    constexpr std::span<const double> knotVector() const noexcept { return { knots.data(), (std::size_t) numPoints + 2 }; }
    constexpr std::span<const double> controls() const noexcept { return { controlValues.data(), (std::size_t) numPoints }; }

private:
    constexpr double point (int k) const noexcept { return knots[(std::size_t) k + 1]; }

    std::array<double, maxPoints + 2> knots {};
    std::array<double, maxPoints> controlValues {};
    int numPoints = 0;
};

// The measured points of the four tapers. The three five-point tapers share one x row.
struct PotTaperTable
{
    std::array<double, 5> fivePointX;
    std::array<double, 5> gainY;
    std::array<double, 5> toneY;
    std::array<double, 5> middleY;
    std::array<double, 11> midFreqX;
    std::array<double, 11> midFreqY;
};

extern const PotTaperTable potTaperTable;

// Process-wide and immutable; constant-initialised, so they are valid before any other static
// initialiser runs and may be read from any thread without a lock.
extern const PotTaper gainTaper;    // gain pot of the gain stage
extern const PotTaper toneTaper;    // low and high pots of the tone stack
extern const PotTaper middleTaper;  // middle pot of the mid section
extern const PotTaper midFreqTaper; // mid-frequency pot of the mid section
