// What a chart plots from a parsed message body: the value at a path, as a number or NaN (a gap).

// A decimal number written out in full: no white space, hexadecimal, "Infinity" or empty text,
// which Number() would all accept.
const decimalNumber = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/

// The number a string holds when it holds nothing else (e.g. "21.5"), NaN otherwise.
export function numberInText(text) {
  return decimalNumber.test(text) ? Number(text) : NaN
}

// A finite number as it is, a boolean as 0 or 1, a string that is entirely a finite number as that
// number; anything else (missing, null, ±Infinity, an object, other text) is NaN.
export function plotValue(value) {
  switch (typeof value) {
    case 'number':
      return Number.isFinite(value) ? value : NaN
    case 'boolean':
      return value ? 1 : 0
    case 'string': {
      const number = numberInText(value)
      return Number.isFinite(number) ? number : NaN
    }
    default:
      return NaN
  }
}

// The value at `segments` (object keys as strings, array indexes as numbers) inside `root`, or
// undefined when any step is missing or leads into something that is not an object or array.
export function valueAt(root, segments) {
  let value = root
  for (const segment of segments) {
    if (value === null || typeof value !== 'object') return undefined
    if (Array.isArray(value) !== (typeof segment === 'number')) return undefined
    if (!Object.hasOwn(value, segment)) return undefined
    value = value[segment]
  }
  return value
}

// Fields that name the unit of the values beside them, as in {"value": 21.5, "unit": "°C"}.
const UNIT_KEYS = ['unit', 'units']

// The unit a parsed message gives the value at `segments`: a text field "unit" (or "units") in the
// same object; '' where there is none.
export function unitAt(root, segments) {
  const parent = valueAt(root, segments.slice(0, -1))
  if (parent === null || typeof parent !== 'object' || Array.isArray(parent)) return ''
  const key = UNIT_KEYS.find((name) => name !== segments.at(-1) && typeof parent[name] === 'string')
  return key ? parent[key] : ''
}

// Whether a value found in a message can be plotted (the tree offers a toggle only for these).
export function isPlottable(value) {
  return !Number.isNaN(plotValue(value))
}
