// The product page, which the settings menu opens; shared, as features never
// import the app layer.
/** The maker's host; the product page is served under /plugin/lumisk. */
export const MAKER_HOST = 'orvadel.com';
export const PRODUCT_PAGE_URL = `https://${MAKER_HOST}/plugin/lumisk`;
