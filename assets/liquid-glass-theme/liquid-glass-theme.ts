// Interface text settings, interface fonts and the window surface of every window.
export { interfaceFontsDatabase, type InterfaceFont } from "./font-store";
export {
  ensureInterfaceFont,
  importInterfaceFont,
  listImportedInterfaceFonts,
  registerInterfaceFont,
  type FontBridge,
} from "./interface-fonts";
export { useInterfaceTypography } from "./interface-typography";
export { InterfaceTypographyControls } from "./typography-controls";
export { useWindowMaterial, windowMaterialRadius } from "./window-material";
