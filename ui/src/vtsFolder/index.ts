// The public entry of vtsFolder: what other features may use.
export * from './VtsFolderPicker';
export * from './folderStore';
export * from './modelFile';
export * from './modelInfoStore';
