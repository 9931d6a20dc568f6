// Build-time settings of the page.

export const FALLBACK_ORVESSA_ADDRESS = 'https://api.orvessa.com'

// The https base address of the Orvessa public API; a build may point it elsewhere through
// VITE_ORVESSA_ADDRESS (read by Vite when the page is built, not at run time).
export const defaultOrvessaAddress =
  import.meta.env.VITE_ORVESSA_ADDRESS || FALLBACK_ORVESSA_ADDRESS
