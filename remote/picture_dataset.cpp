/*
 * Points the dataset at kPictureProviderName through the given provider connection, and the data
 * source at the dataset.
 */
#include "remote/picture_dataset.h"

namespace remote {

void ApplyStoredSettings(midas::TClientDataSet& dataSet, dbx::TDSProviderConnection& provider) {
    dataSet.ProviderName = kPictureProviderName;
    dataSet.RemoteServer = &provider;
}

void ApplyStoredSettings(midas::TDataSource& source, midas::TClientDataSet& dataSet) {
    source.SetDataSet(&dataSet);
}

}  // namespace remote
