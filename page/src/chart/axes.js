// Which of the two y axes a new series goes to. The left axis takes series of about the same size
// (within a factor of ten of those already on it); a series much larger or smaller goes right,
// unless the left is still the closer fit. Sizes are magnitudes: the largest absolute value.

const sameSize = 1 // in decades

const decade = (magnitude) => Math.log10(magnitude > 0 ? magnitude : 1)

function distance(magnitude, group) {
  if (group.length === 0) return Infinity
  const middle = group.reduce((sum, m) => sum + decade(m), 0) / group.length
  return Math.abs(decade(magnitude) - middle)
}

export function chooseAxis(magnitude, leftMagnitudes, rightMagnitudes) {
  const left = distance(magnitude, leftMagnitudes)
  if (left === Infinity || left <= sameSize) return 'left'
  return distance(magnitude, rightMagnitudes) <= left || rightMagnitudes.length === 0 ? 'right' : 'left'
}

export const magnitudeOf = ({ min, max }) => Math.max(Math.abs(min), Math.abs(max))
